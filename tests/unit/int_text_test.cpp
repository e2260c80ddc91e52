/*
 * Checks integers given as decimal text of unlimited length. ParseIntegerText splits the text into
 * a sign and digits without leading zeros, and the conversions to a byte, a 32-bit int and a
 * 64-bit int work from that form, each with its own rule for values that do not fit. Values next
 * to the limits and one of 40 digits show that nothing wraps on the way.
 */
#include "service/form/int_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vyk {
namespace {

// For texts known to be valid. A failed parse is reported here, and the default value returned
// instead lets the test go on without reading an empty optional.
IntegerText Parsed(const std::string& text) {
  const auto value = ParseIntegerText(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(IntegerText{});
}

const std::string k40Digits = "1234567890123456789012345678901234567890";

// White space may stand before the sign, after it and behind the digits. Leading zeros go but one
// digit stays, so "+000" gives "0", and zero is not negative whatever its sign.
TEST(ParseIntegerTextTest, AcceptsSignsWhiteSpaceAndAnyLength) {
  struct Case {
    std::string text;
    bool negative;
    std::string digits;
  };
  const Case cases[] = {
      {"0", false, "0"},
      {"-0", false, "0"},
      {"+000", false, "0"},
      {"007", false, "7"},
      {"+42", false, "42"},
      {"-42", true, "42"},
      {" \t\n\r\v\f- \t\n\r\v\f00123 \t\n\r\v\f", true, "123"},
      {"- 0", false, "0"},
      {k40Digits, false, k40Digits},
      {"-" + k40Digits, true, k40Digits},
  };
  for (const auto& c : cases) {
    const auto value = ParseIntegerText(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->negative, c.negative) << c.text;
    EXPECT_EQ(value->digits, c.digits) << c.text;
  }
}

// A sign needs a digit after it, and only one sign is allowed. White space may not split the
// digits, and a NUL or a byte outside ASCII is refused like a letter.
TEST(ParseIntegerTextTest, RejectsEverythingElse) {
  const std::string cases[] = {
      "",
      " ",
      "+",
      "-",
      "+ ",
      "1 2",
      "0x10",
      "1.5",
      "1e3",
      "--1",
      "+-1",
      "1-",
      "1+",
      "12a",
      "a12",
      "\xEF\xBC\x91",
      std::string("1\0", 2),
      "\x80",
  };
  for (const auto& text : cases) EXPECT_FALSE(ParseIntegerText(text).has_value()) << text;
}

// Out-of-range values are reduced modulo 256 and never rejected. For -257 the magnitude leaves 1,
// and 256 - 1 is 255; the 40 digits leave 210, so their negative gives 256 - 210 = 46.
TEST(IntegerTextTest, LowByteIsTheNonNegativeRemainder) {
  const std::pair<std::string, int> cases[] = {
      {"0", 0},    {"255", 255}, {"256", 0},    {"257", 1},       {"-1", 255},
      {"-255", 1}, {"-256", 0},  {"-257", 255}, {k40Digits, 210}, {"-" + k40Digits, 46},
  };
  for (const auto& [text, byte] : cases) EXPECT_EQ(LowByte(Parsed(text)), byte) << text;
  EXPECT_EQ(LowByte(Parsed("-1")), LowByte(Parsed("255")));
}

// Accepts -2147483648 to 4294967295. Values above the signed maximum keep their 32-bit pattern, so
// 2147483648 becomes the minimum and 4294967295 becomes -1. Beyond either end the result is
// nullopt.
TEST(IntegerTextTest, ToLibraryIntTakesSignedAndUnsigned32BitValues) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"0", 0},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::numeric_limits<std::int32_t>::min()},
      {"4294967295", -1},
      {"-2147483649", std::nullopt},
      {"4294967296", std::nullopt},
      {k40Digits, std::nullopt},
      {"-" + k40Digits, std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ToLibraryInt(Parsed(text)), expected) << text;
}

// The negative side reaches one further than the positive, so the magnitude 9223372036854775808 is
// valid only with a minus. 18446744073709551616 is 2 to the 64th, which unchecked 64-bit
// arithmetic would turn into 0.
TEST(IntegerTextTest, ToInt64FailsOutsideItsRange) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"-5", -5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {k40Digits, std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ToInt64(Parsed(text)), expected) << text;
}

// "10" guards against a check that looks at the last digit alone.
TEST(IntegerTextTest, IsZero) {
  EXPECT_TRUE(IsZero(Parsed("0")));
  EXPECT_TRUE(IsZero(Parsed("-000")));
  EXPECT_FALSE(IsZero(Parsed("10")));
  EXPECT_FALSE(IsZero(Parsed("-1")));
}

}  // namespace
}  // namespace vyk
