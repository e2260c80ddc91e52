#include "service/hex_to_byte.h"

#include "service/params.h"

namespace vyk {
namespace {

// Every byte's digit value, -1 for what is no hexadecimal digit: one load per character.
constexpr std::array<signed char, 256> kDigitValues = [] {
  std::array<signed char, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1);
  }
  return values;
}();

}  // namespace

int HexDigitValue(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

std::array<std::uint8_t, 16> HexToByte(std::string_view text) {
  std::array<std::uint8_t, 16> block{};
  std::size_t digits = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == ' ') continue;
    const int value = HexDigitValue(c);
    if (value < 0 || digits >= block.size() * 2) {
      throw CommandError("'data' is not valid hexadecimal block data");
    }
    const std::size_t byte = digits / 2;
    if (digits % 2 != 0) {
      block[byte] = static_cast<std::uint8_t>(block[byte] * 16 + value);
      ++digits;
      continue;
    }
    // Both digits of a byte together when no blank comes between, as data is nearly always sent.
    const int low = i + 1 < size ? HexDigitValue(text[i + 1]) : -1;
    if (low >= 0) {
      block[byte] = static_cast<std::uint8_t>(value * 16 + low);
      digits += 2;
      ++i;
    } else {
      block[byte] = static_cast<std::uint8_t>(value);
      ++digits;
    }
  }
  return block;
}

}  // namespace vyk
