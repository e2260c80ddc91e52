#include "tolvane/hex_text.h"

#include <array>

namespace tolvane {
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

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count, HexCase letters) {
  const char* const digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
}

std::string ToHex(const std::uint8_t* bytes, std::size_t count, HexCase letters) {
  std::string text;
  text.reserve(count * 2);
  AppendHex(text, bytes, count, letters);
  return text;
}

int HexDigitValue(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace tolvane
