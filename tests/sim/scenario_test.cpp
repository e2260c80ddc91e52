#include "scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace sim {
namespace {

TEST(Scenario, ParsesEveryDirective) {
  const Scenario scenario = ParseScenario(
      "\xEF\xBB\xBF# a demo\r\n"
      "reader open\r\n"
      "\n"
      "card door classic1k uid=A1B2C3D4 sak=88   # a comment\n"
      "card sticker ntag215\n"
      "field sticker\n"
      "block door 0x3f 000000000000FF078069b0b1b2b3b4b5\n"
      "page sticker 133 11223344\n"
      "force GetCardIdEx status=0,8,-1 sak=20 uid=01020304050607080910 uidlen=10\n"
      "force BlockRead_PK data=00112233445566778899AABBCCDDEEFF\n"
      "force ReaderOpen\n"
      "delay BlockWrite_PK 7000\n"
      "delay ReaderOpen 0x10\n"
      "hang ReaderUISignal\n"
      "crash GetQuorinCardType\n"
      "crash load\n");

  EXPECT_TRUE(scenario.reader_open);
  ASSERT_EQ(scenario.cards.size(), 2u);
  EXPECT_EQ(scenario.cards[0].kind, CardKind::kClassic1K);
  EXPECT_EQ(ToHex(scenario.cards[0].uid), "A1B2C3D4");
  EXPECT_EQ(scenario.cards[0].sak, 0x88);
  EXPECT_EQ(scenario.cards[1].uid, DefaultUid("sticker", CardKind::kNtag215));
  EXPECT_EQ(scenario.cards[1].sak, 0x00);
  EXPECT_EQ(scenario.field, "sticker");

  ASSERT_EQ(scenario.presets.size(), 2u);
  EXPECT_EQ(scenario.presets[0].address, 63);
  EXPECT_EQ(ToHex(scenario.presets[0].bytes), "000000000000FF078069B0B1B2B3B4B5");
  EXPECT_EQ(scenario.presets[1].card, "sticker");
  EXPECT_EQ(ToHex(scenario.presets[1].bytes), "11223344");

  const ForcedCall& card_id = scenario.forces.at(tolvane::Function::kCardId);
  EXPECT_EQ(card_id.statuses, (std::vector<int32_t>{0, 8, -1}));
  EXPECT_EQ(card_id.sak, 0x20);
  EXPECT_EQ(ToHex(*card_id.uid), "01020304050607080910");
  EXPECT_EQ(card_id.uid_length, 10);
  EXPECT_EQ(ToHex(*scenario.forces.at(tolvane::Function::kReadBlock).data),
            "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(scenario.forces.at(tolvane::Function::kOpen).statuses, std::vector<int32_t>{0});
  EXPECT_EQ(scenario.delays,
            (std::map<tolvane::Function, int>{{tolvane::Function::kWriteBlock, 7000},
                                              {tolvane::Function::kOpen, 16}}));
  EXPECT_EQ(scenario.faults, (std::map<tolvane::Function, CallFault>{
                                 {tolvane::Function::kUiSignal, CallFault::kHang},
                                 {tolvane::Function::kCardType, CallFault::kCrash}}));
  EXPECT_TRUE(scenario.crash_at_load);
  EXPECT_FALSE(ParseScenario("reader open\n").crash_at_load);
}

TEST(Scenario, DefaultScenario) {
  const Scenario scenario = ParseScenario(kDefaultScenario);
  EXPECT_FALSE(scenario.reader_open);
  ASSERT_NE(scenario.FindCard("tag"), nullptr);
  ASSERT_NE(scenario.FindCard("card"), nullptr);
  EXPECT_EQ(scenario.FindCard("tag")->kind, CardKind::kNtag213);
  EXPECT_EQ(scenario.FindCard("card")->kind, CardKind::kClassic1K);
  EXPECT_EQ(scenario.field, "tag");
  EXPECT_TRUE(scenario.forces.empty());
  // The tag holds a URL record from page 4 on (so a first NDEF read shows one); the card is
  // left in its factory state.
  std::string tag_bytes;
  for (const MemoryPreset& preset : scenario.presets) {
    EXPECT_EQ(preset.card, "tag");
    if (preset.address >= 4) tag_bytes.append(preset.bytes.begin(), preset.bytes.end());
  }
  EXPECT_NE(tag_bytes.find("\x03\x10\xD1\x01\x0C\x55\x04"
                           "example.com\xFE"),
            std::string::npos);
}

// run.sh hands people this file; it must say what the built-in scenario does.
TEST(Scenario, ShippedDefaultFileMatchesTheBuiltIn) {
  std::ifstream file(SIM_DEFAULT_SCENARIO_FILE, std::ios::binary);
  ASSERT_TRUE(file) << SIM_DEFAULT_SCENARIO_FILE;
  std::ostringstream text;
  text << file.rdbuf();
  const Scenario shipped = ParseScenario(text.str());
  const Scenario built_in = ParseScenario(kDefaultScenario);
  EXPECT_EQ(shipped.reader_open, built_in.reader_open);
  EXPECT_EQ(shipped.field, built_in.field);
  ASSERT_EQ(shipped.cards.size(), built_in.cards.size());
  for (std::size_t i = 0; i < shipped.cards.size(); ++i) {
    EXPECT_EQ(shipped.cards[i].name, built_in.cards[i].name);
    EXPECT_EQ(shipped.cards[i].kind, built_in.cards[i].kind);
    EXPECT_EQ(shipped.cards[i].uid, built_in.cards[i].uid);
  }
  ASSERT_EQ(shipped.presets.size(), built_in.presets.size());
  for (std::size_t i = 0; i < shipped.presets.size(); ++i) {
    EXPECT_EQ(shipped.presets[i].card, built_in.presets[i].card);
    EXPECT_EQ(shipped.presets[i].address, built_in.presets[i].address);
    EXPECT_EQ(shipped.presets[i].bytes, built_in.presets[i].bytes);
  }
  EXPECT_TRUE(shipped.forces.empty());
}

TEST(Scenario, DefaultUidsAreStableAndWellFormed) {
  const std::vector<uint8_t> tag = DefaultUid("tag", CardKind::kNtag213);
  ASSERT_EQ(tag.size(), 7u);
  EXPECT_EQ(tag[0], 0x04);
  // Among tags the kind makes no difference to the default UID; the name does, as the next check
  // shows.
  EXPECT_EQ(DefaultUid("tag", CardKind::kUl11), tag);
  EXPECT_NE(DefaultUid("tag2", CardKind::kNtag213), tag);
  const std::vector<uint8_t> card = DefaultUid("card", CardKind::kClassic1K);
  ASSERT_EQ(card.size(), 4u);
  // 0x88 is the cascade tag in ISO 14443-3, so a 4-byte UID must not begin with it.
  EXPECT_NE(card[0], 0x88);
  // Pinned: the README documents these for the built-in scenario.
  EXPECT_EQ(ToHex(tag), "0456D7AB194448");
  EXPECT_EQ(ToHex(card), "B5614E90");
}

// One malformed scenario. Lines count from 1, and message_part needs to be just a piece of the
// message, so the rest of the wording can change freely.
struct BadCase {
  const char* name;
  const char* text;
  int line;
  const char* message_part;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ScenarioErrors : public testing::TestWithParam<BadCase> {};

TEST_P(ScenarioErrors, NameTheLine) {
  const BadCase& c = GetParam();
  // Caught by hand instead of with EXPECT_THROW, because the line number and the text of the
  // exception are checked as well.
  try {
    ParseScenario(c.text);
    FAIL() << "parsed";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(error.line(), c.line);
    EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    testing::Values(
        BadCase{"UnknownDirective", "reader open\ncards x ntag213\n", 2, "unknown directive"},
        BadCase{"ReaderState", "reader half\n", 1, "reader open|closed"},
        BadCase{"UnknownKind", "card x ntag214\n", 1, "unknown card kind"},
        BadCase{"TagUidLength", "card x ntag213 uid=04112233\n", 1, "7 bytes"},
        BadCase{"ClassicUidLength", "card x classic4k uid=0411223344\n", 1, "4 or 7"},
        BadCase{"OddHex", "card x classic1k uid=A1B2C3D\n", 1, "hex"},
        BadCase{"SakWidth", "card x classic1k sak=0808\n", 1, "2 hex digits"},
        BadCase{"CardTwice", "card x ul11\ncard x ul21\n", 2, "twice"},
        BadCase{"ReservedName", "card none ul11\n", 1, "not 'none'"},
        BadCase{"FieldUnknown", "card x ul11\nfield y\n", 2, "unknown card"},
        BadCase{"FieldBeforeCard", "field x\ncard x ul11\n", 1, "unknown card"},
        BadCase{"BlockOnTag", "card x ul11\nblock x 4 00000000000000000000000000000000\n", 2,
                "does not apply"},
        BadCase{"PageOnClassic", "card x classic1k\npage x 4 00000000\n", 2, "does not apply"},
        BadCase{"PagePastEnd", "card x ul11\npage x 20 00000000\n", 2, "0..19"},
        BadCase{"BlockDataLength", "card x classic1k\nblock x 4 0011\n", 2, "32 hex digits"},
        BadCase{"UnknownFunction", "force ReaderReset\n", 1, "unknown function"},
        BadCase{"ForcedTwice", "force ReaderOpen\nforce ReaderOpen status=1\n", 2, "twice"},
        BadCase{"OptionNotApplicable", "force ReaderOpen type=3\n", 1, "does not apply"},
        BadCase{"DataOnWrite", "force BlockWrite_PK data=00112233445566778899AABBCCDDEEFF\n", 1,
                "does not apply"},
        BadCase{"StatusList", "force ReaderClose status=1,,2\n", 1, "status"},
        BadCase{"UidTooLong", "force GetCardIdEx uid=0102030405060708091011\n", 1, "1 to 10"},
        BadCase{"UidLenRange", "force GetCardIdEx uidlen=256\n", 1, "0..255"},
        BadCase{"NotKeyValue", "force GetCardIdEx uidlen\n", 1, "key=value"},
        BadCase{"OptionTwice", "force GetQuorinCardType type=1 type=2\n", 1, "twice"},
        BadCase{"DelayUnknownFunction", "delay ReaderReset 10\n", 1, "unknown function"},
        BadCase{"DelayTwice", "delay ReaderOpen 1\ndelay ReaderOpen 2\n", 2, "twice"},
        BadCase{"DelayNegative", "delay ReaderOpen -1\n", 1, "0 to 3600000"},
        BadCase{"DelayNotNumber", "delay ReaderOpen soon\n", 1, "0 to 3600000"},
        BadCase{"DelayMissing", "delay ReaderOpen\n", 1, "delay FUNCTION MILLISECONDS"},
        BadCase{"HangUnknownFunction", "hang ReaderReset\n", 1, "unknown function"},
        BadCase{"HangLoad", "hang load\n", 1, "unknown function"},
        BadCase{"FaultTwice", "hang ReaderOpen\ncrash ReaderOpen\n", 2, "a fault twice"},
        BadCase{"CrashMissing", "crash\n", 1, "crash FUNCTION|load"},
        BadCase{"NdefUnknownCard", "ndef x D00000\n", 1, "unknown card"},
        BadCase{"NdefOddHex", "card x ul11\nndef x D0000\n", 2, "hex"},
        BadCase{"NdefTooLong",
                "card x ul11\nndef x D1012D54"
                "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                "00000000000000000000\n",
                2, "does not fit"},
        BadCase{"PullZero", "pull 0\n", 1, "1 to 1000000"},
        BadCase{"PullTwice", "pull 1\npull 2\n", 2, "twice"}),
    [](const testing::TestParamInfo<BadCase>& param) { return param.param.name; });

TEST(Scenario, ErrorsDoNotQuoteHexData) {
  try {
    // The data is one byte short of a 16-byte trailer, so the line is rejected. It contains both
    // sector keys, and the message must not repeat them.
    ParseScenario("card x classic1k\nblock x 3 A0A1A2A3A4A5FF078069B0B1B2B3B4\n");
    FAIL() << "parsed";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(std::string(error.what()).find("A0A1"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace sim
