#include "service/util/console.h"

#include <array>
#include <cstdio>
#include <string>

#include "tolvane/hex_text.h"

namespace vyk {
namespace {

void WriteLine(std::FILE* stream, std::string_view line) {
  const std::string whole = std::string(line) + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StdConsole::Out(std::string_view line) { WriteLine(stdout, line); }

void StdConsole::Err(std::string_view line) { WriteLine(stderr, line); }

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

std::string EscapeForLog(std::string_view text) {
  std::string out;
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

}  // namespace vyk
