/*
 * Writes console lines and prepares text for them. Out writes and flushes at once, while Err
 * collects lines in a buffer shared under a mutex, written out by size, by age or by Flush.
 */
#include "service/console.h"

#include <algorithm>
#include <cstdio>

namespace vyk {
namespace {

void WriteLine(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  // Text and newline go out in one fwrite, not as two separate writes.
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
  // Age is looked at only when a line arrives, so a held line otherwise waits for Flush.
  if (held_.size() >= kBatch || now - held_since_ >= kMaxDelay) WriteHeld();
}

void StdConsole::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  WriteHeld();
}

// Callers hold mutex_, since this reads and clears held_.
void StdConsole::WriteHeld() {
  if (held_.empty()) return;
  std::fwrite(held_.data(), 1, held_.size(), stderr);
  std::fflush(stderr);
  held_.clear();
}

namespace {

inline bool SpecialForLog(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool NeedsEscapeForLog(std::string_view text) {
  for (const char c : text) {
    if (SpecialForLog(c)) return true;
  }
  return false;
}

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!NeedsEscapeForLog(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!SpecialForLog(c)) {
      out += c;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      // A tab, byte 0x09, becomes \x09; bytes from 0x80 up pass unchanged.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

LineBuilder& LineBuilder::operator<<(std::string_view text) {
  if (large_.empty() && size_ + text.size() <= small_.size()) {
    std::copy(text.begin(), text.end(), small_.data() + size_);
    size_ += text.size();
  } else {
    // The switch happens once: later text must follow into large_, even if it would fit small_, to
    // keep the order.
    if (large_.empty()) large_.assign(small_.data(), size_);
    large_.append(text);
  }
  return *this;
}

}  // namespace vyk
