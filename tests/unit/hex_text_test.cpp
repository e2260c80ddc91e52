#include "service/form/hex_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolvane/hex_text.h"

namespace vyk {
namespace {

using tolvane::Block;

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

TEST(HexTextTest, BytesToDigitsInEitherCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x0A, 0x5F, 0xA0, 0xFF};
  EXPECT_EQ(tolvane::ToHex(bytes.data(), bytes.size()), "00090A5FA0FF");
  EXPECT_EQ(tolvane::ToHex(bytes.data(), bytes.size(), tolvane::HexCase::kLower), "00090a5fa0ff");
  EXPECT_EQ(tolvane::ToHex(bytes.data(), 0), "");
  std::string line = "x=";
  tolvane::AppendHex(line, bytes.data() + 3, 1, tolvane::HexCase::kLower);
  EXPECT_EQ(line, "x=5f");
}

TEST(HexTextTest, DigitValues) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {' ', -1},  {'/', -1},
                                        {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC3', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(tolvane::HexDigitValue(c), value) << int{c};
}

TEST(HexTextTest, ParseTakesPairsOfDigitsOnly) {
  using Bytes = std::vector<std::uint8_t>;
  const std::pair<std::string, std::optional<Bytes>> cases[] = {
      {"", Bytes{}},
      {"00", Bytes{0x00}},
      {"aB0f", Bytes{0xAB, 0x0F}},
      {"FFff", Bytes{0xFF, 0xFF}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"00 11", std::nullopt},
      {"0x10", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(tolvane::ParseHex(text), bytes) << text;
  const Bytes all = [] {
    Bytes every(256);
    for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return every;
  }();
  EXPECT_EQ(tolvane::ParseHex(tolvane::ToHex(all.data(), all.size())), all);
  EXPECT_EQ(tolvane::ParseHex(tolvane::ToHex(all.data(), all.size(), tolvane::HexCase::kLower)),
            all);
}

}  // namespace
}  // namespace vyk
