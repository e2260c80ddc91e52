#include "service/util/console.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "service/util/append.h"
#include "service/util/ascii.h"
#include "tolvane/hex_text.h"

namespace vyk {
namespace {

void WriteLine(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StdConsole::Out(std::string_view line) { WriteLine(stdout, line); }

void StdConsole::Err(std::string_view line) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (held_.empty()) held_since_ = now;
  held_.append(line).push_back('\n');
  if (held_.size() >= kBatch || now - held_since_ >= kMaxDelay) WriteHeld();
}

void StdConsole::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  WriteHeld();
}

void StdConsole::WriteHeld() {
  if (held_.empty()) return;
  std::fwrite(held_.data(), 1, held_.size(), stderr);
  std::fflush(stderr);
  held_.clear();
}

namespace {

// Quotes, backslashes, and every byte outside printable ASCII: a client's bytes never reach a
// terminal as control sequences (C1 controls come as UTF-8, e.g. C2 9B).
constexpr std::array<bool, 256> kSpecialForLog = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (int c = 0x80; c < 0x100; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  table[0x7F] = true;
  return table;
}();

bool SpecialForLog(char c) { return kSpecialForLog[static_cast<unsigned char>(c)]; }

}  // namespace

bool NeedsEscapeForLog(std::string_view text) {
  if (text.size() > kMaxLogText) return true;
  if (PrintableAscii(text, '"', '\\')) return false;
  for (const char c : text) {
    if (SpecialForLog(c)) return true;
  }
  return false;
}

std::string EscapeForLog(std::string_view text) {
  if (!NeedsEscapeForLog(text)) return std::string(text);
  std::string out;
  out.reserve(std::min(text.size(), kMaxLogText) + 16);
  for (const char c : text) {
    const std::size_t width = !SpecialForLog(c) ? 1 : (c == '"' || c == '\\') ? 2 : 4;
    // An escape is never cut in two.
    if (out.size() + width > kMaxLogText) {
      out += "...(" + std::to_string(text.size()) + " bytes)";
      break;
    }
    if (width == 1) {
      out += c;
    } else if (width == 2) {
      out += '\\';
      out += c;
    } else {
      const auto byte = static_cast<std::uint8_t>(c);
      out += "\\x";
      tolvane::AppendHex(out, &byte, 1, tolvane::HexCase::kLower);
    }
  }
  return out;
}

LineBuilder::LineBuilder(std::initializer_list<std::string_view> pieces)
    : size_(TotalSize(pieces)) {
  if (size_ > small_.size()) large_.resize(size_);
  CopyPieces(large_.empty() ? small_.data() : large_.data(), pieces);
}

}  // namespace vyk
