#include "service/form/hex_text.h"

namespace vyk {

std::optional<std::array<std::uint8_t, 16>> DecodeHexBlock(std::string_view text) {
  std::array<std::uint8_t, 16> block{};
  std::size_t digits = 0;
  const std::size_t size = text.size();
  std::size_t i = 0;
  // Pairs of digits without blanks between, as data is nearly always sent.
  for (; i + 1 < size && digits < block.size() * 2; i += 2, digits += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if ((high | low) < 0) break;
    block[digits / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
  for (; i < size; ++i) {
    const char c = text[i];
    if (c == ' ') continue;
    const int value = HexDigitValue(c);
    if (value < 0 || digits >= block.size() * 2) return std::nullopt;
    const std::size_t byte = digits / 2;
    block[byte] = static_cast<std::uint8_t>(digits % 2 == 0 ? value : block[byte] * 16 + value);
    ++digits;
  }
  return block;
}

}  // namespace vyk
