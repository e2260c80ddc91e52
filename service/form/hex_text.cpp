#include "service/form/hex_text.h"

namespace vyk {

std::optional<tolvane::Block> DecodeHexBlock(std::string_view text) {
  tolvane::Block block{};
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
