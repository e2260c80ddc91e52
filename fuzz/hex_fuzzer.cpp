// DecodeHexBlock against a reference that drops the blanks first and converts pairs of digits with
// strtoul.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "service/form/hex_text.h"

namespace {

// Decodes each input twice, with DecodeHexBlock and with Reference, and aborts, which the fuzzer
// reports as a crash, if they differ in acceptance or in the 16 bytes.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::optional<std::array<std::uint8_t, 16>> Reference(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == ' ') continue;
    // strchr also finds the terminating zero of its string, so a zero byte needs its own test.
    if (std::strchr("0123456789abcdefABCDEF", c) == nullptr || c == '\0') return std::nullopt;
    digits += c;
  }
  if (digits.size() > 32) return std::nullopt;
  std::array<std::uint8_t, 16> block{};
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // An odd last digit becomes a whole byte: "abc" gives 0xAB, 0x0C, and the other 14 bytes stay
    // zero.
    block[i / 2] =
        static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = Reference(text);
  const auto block = vyk::DecodeHexBlock(text);
  Check(block.has_value() == expected.has_value(), "DecodeHexBlock accepts or refuses wrongly");
  // The check before this one ensures that expected holds a value whenever block does.
  Check(!block || *block == *expected, "DecodeHexBlock gives other bytes");
  return 0;
}
