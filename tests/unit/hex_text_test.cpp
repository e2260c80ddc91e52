#include "service/form/hex_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vyk {
namespace {

using Block = std::array<std::uint8_t, 16>;

TEST(DecodeHexBlockTest, FillsBytesFromTheStartAndLeavesTheRestZero) {
  const std::pair<std::string, Block> cases[] = {
      {"", Block{}},
      {"   ", Block{}},
      {"00 11 22", Block{0x00, 0x11, 0x22}},
      {"abc", Block{0xAB, 0x0C}},
      {"7", Block{0x07}},
      {"A b C d", Block{0xAB, 0xCD}},
      {" 0 1 ", Block{0x01}},
      {"00112233445566778899aabbccddeeff", Block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", Block{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      // Blanks anywhere, even inside a pair of digits.
      {"012 3", Block{0x01, 0x23}},
      {"0 1 2", Block{0x01, 0x02}},
      {"00112233445566778899aabbccddeeff   ",
       Block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
             0xEE, 0xFF}},
      {"0011223344556677 8899aabbccddeef f", Block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
  };
  for (const auto& [text, block] : cases) EXPECT_EQ(DecodeHexBlock(text), block) << text;
}

TEST(DecodeHexBlockTest, RejectsTooManyDigitsAndNonHex) {
  const std::string cases[] = {
      std::string(33, '1'),
      std::string(34, '1'),
      "0g",
      "0x10",
      "12\t34",
      "12-34",
      std::string("12\0", 3),
      "\xC3\xA9",
      std::string(32, '1') + " 1",
      "12 g",
  };
  for (const auto& text : cases) EXPECT_EQ(DecodeHexBlock(text), std::nullopt) << text;
}

}  // namespace
}  // namespace vyk
