#include "service/form/hex_text.h"

namespace vyk {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<std::uint8_t, 16>> DecodeHexBlock(std::string_view text) {
  std::array<std::uint8_t, 16> block{};
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == ' ') continue;
    const int value = HexDigitValue(c);
    if (value < 0 || digits == block.size() * 2) return std::nullopt;
    // A digit at an even count starts a byte (still zero), the next one completes it.
    std::uint8_t& byte = block[digits / 2];
    byte = static_cast<std::uint8_t>(byte * 16 + value);
    ++digits;
  }
  return block;
}

}  // namespace vyk
