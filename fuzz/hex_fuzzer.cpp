// HexToByte against a reference that drops the blanks first and converts pairs of digits with
// strtoul.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "service/hex_to_byte.h"
#include "service/params.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::optional<std::array<std::uint8_t, 16>> Reference(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == ' ') continue;
    if (std::strchr("0123456789abcdefABCDEF", c) == nullptr || c == '\0') return std::nullopt;
    digits += c;
  }
  if (digits.size() > 32) return std::nullopt;
  std::array<std::uint8_t, 16> block{};
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    block[i / 2] =
        static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = Reference(text);
  try {
    const std::array<std::uint8_t, 16> block = vyk::HexToByte(text);
    Check(expected.has_value(), "HexToByte accepts what is not block data");
    Check(block == *expected, "HexToByte gives other bytes");
  } catch (const vyk::CommandError& e) {
    Check(!expected.has_value(), "HexToByte refuses block data");
    // The message goes to the console: it must not carry the text.
    Check(std::string_view(e.what()) == "'data' is not valid hexadecimal block data",
          "HexToByte's message");
  }
  return 0;
}
