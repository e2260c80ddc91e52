#include "service/console.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vyk {
namespace {

void WriteLine(std::FILE* stream, std::string_view line) {
  // One write per line, so that lines from both threads never interleave; most fit the stack.
  std::array<char, 512> small;
  std::string large;
  char* whole = small.data();
  if (line.size() >= small.size()) {
    large.resize(line.size() + 1);
    whole = large.data();
  }
  std::memcpy(whole, line.data(), line.size());
  whole[line.size()] = '\n';
  std::fwrite(whole, 1, line.size() + 1, stream);
  std::fflush(stream);
}

}  // namespace

void StdConsole::Out(std::string_view line) { WriteLine(stdout, line); }

void StdConsole::Err(std::string_view line) { WriteLine(stderr, line); }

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
    if (large_.empty()) large_.assign(small_.data(), size_);
    large_.append(text);
  }
  return *this;
}

}  // namespace vyk
