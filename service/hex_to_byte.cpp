#include "service/hex_to_byte.h"

#include "service/params.h"

namespace vyk {
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::array<std::uint8_t, 16> HexToByte(std::string_view text) {
  std::array<std::uint8_t, 16> block{};
  std::size_t digits = 0;
  unsigned pending = 0;
  for (const char c : text) {
    if (c == ' ') continue;
    const int value = HexDigitValue(c);
    if (value < 0 || digits >= block.size() * 2) {
      throw CommandError("'data' is not valid hexadecimal block data");
    }
    if (digits % 2 == 0) {
      pending = static_cast<unsigned>(value);
      block[digits / 2] = static_cast<std::uint8_t>(pending);
    } else {
      block[digits / 2] = static_cast<std::uint8_t>(pending * 16 + static_cast<unsigned>(value));
    }
    ++digits;
  }
  return block;
}

}  // namespace vyk
