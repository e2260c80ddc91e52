#include "service/commands/params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {
namespace {

template <typename Call>
std::string ErrorOf(Call call) {
  try {
    call();
  } catch (const CommandError& error) {
    return error.what();
  }
  // No expected message equals this text, so a call that unexpectedly succeeds fails its
  // comparison. Exceptions of other types pass through to the test framework.
  return "(no error)";
}

TEST(ParamsTest, FindTextJoinsRepeatedValuesInOrder) {
  const Form form = {{"data", "1"}, {"empty", ""}, {"data", "2"}, {"", "v"}, {"data", "3"}};
  EXPECT_EQ(FindText(form, kParamData), "123");
  EXPECT_EQ(FindText(form, "empty"), "");
  EXPECT_EQ(FindText(form, ""), "v");
  EXPECT_EQ(FindText(form, "Data"), std::nullopt);
  EXPECT_EQ(FindText(form, "dat"), std::nullopt);
  EXPECT_EQ(RequireText(form, "data"), "123");
}

TEST(ParamsTest, ErrorsNameTheParameterButNeverItsValue) {
  const Form form = {{"authMode", "secret7x"}, {"blockAddress", "4294967296"}};
  const std::pair<std::string, std::string> cases[] = {
      {ErrorOf([&] { RequireText(form, kParamKey1); }), "'key1'"},
      {ErrorOf([&] { IntParam(form, kParamKeyIndex); }), "'key_index'"},
      {ErrorOf([&] { ByteParam(form, kParamAuthMode); }), "'authMode' is not an integer"},
      {ErrorOf([&] { LibraryIntParam(form, kParamAuthMode); }), "'authMode' is not an integer"},
      {ErrorOf([&] { LibraryIntParam(form, kParamBlockAddress); }),
       "'blockAddress' is outside the 32-bit range"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(ParamsTest, NumbersFollowTheIntegerTextRules) {
  const Form form = {{"wide", "1234567890123456789012345678901234567890"},
                     {"split", "-"},
                     {"minus", " - 1 "},
                     {"split", "2147483648"},
                     {"unsigned", "4294967295"},
                     {"nine", "999999999"},
                     {"padded", "0000000007"}};
  // A byte is the number modulo 256, however long the text: the last eight digits, 34567890, leave
  // 210, and -1 gives 255.
  EXPECT_EQ(ByteParam(form, "wide"), 210);
  EXPECT_EQ(ByteParam(form, "minus"), 255);
  EXPECT_EQ(IntParam(form, "minus").negative, true);
  // The two values join to -2147483648 before they are parsed. Below, 4294967295 wraps by 2^32 to
  // -1.
  EXPECT_EQ(LibraryIntParam(form, "split"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(LibraryIntParam(form, "unsigned"), -1);
  EXPECT_EQ(LibraryIntParam(form, "nine"), 999999999);
  EXPECT_EQ(ByteParam(form, "nine"), 255);
  EXPECT_EQ(LibraryIntParam(form, "padded"), 7);
}

TEST(ParamsTest, KeyGroupReadsKey1ToKey6InOrder) {
  const Form bad = {{"key6", "6"}, {"key2", "-1"},  {"key3", "256"},
                    {"key4", "4"}, {"key5", "0x5"}, {"key1", "1"}};
  // Reduced modulo 256, -1 and 256 are accepted, so key5 is the first to fail.
  EXPECT_EQ(ErrorOf([&] { KeyGroup(bad); }), "'key5' is not an integer");
  const Form repeated = {{"key6", "6"}, {"key2", "-1"}, {"key3", "256"}, {"key4", "4"},
                         {"key5", "1"}, {"key1", "1"},  {"key5", "0"}};
  // The two key5 values join to 10, and key6 stays last although the form lists it first.
  EXPECT_EQ(KeyGroup(repeated), (Key{1, 255, 0, 4, 10, 6}));
  const Form missing = {{"key2", "-1"}, {"key3", "256"}, {"key4", "4"},
                        {"key5", "1"},  {"key1", "1"},   {"key5", "0"}};
  EXPECT_EQ(ErrorOf([&] { KeyGroup(missing); }), "'key6'");
}

}  // namespace
}  // namespace vyk
