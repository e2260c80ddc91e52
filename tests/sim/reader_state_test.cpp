/*
 * Drives the reader model directly from scenario text, without files or logging. A state holds the
 * open flag, the cards with their memories, the card in the field, the last card seen, the key
 * slots and the forced replies. Calls pass through the forced replies first, then the open check,
 * then the card in the field. Tests move cards with SetField between calls and prefill outputs
 * with 0xEE to see which ones a call leaves alone.
 */
#include "reader_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "classic_card.h"

namespace sim {
namespace {

constexpr Key kFactory = ClassicCard::kTransportKey;

ReaderState MakeState(const std::string& text) { return ReaderState(ParseScenario(text)); }

const char* const kTwoCards =
    "reader open\n"
    "card tag ntag213 uid=04010203040506\n"
    "card door classic1k uid=A1B2C3D4\n"
    "field tag\n";

// Fills the outputs with 0xEE, a value the test cards do not use there, so an untouched byte can
// be told from a written zero.
CardIdOutputs FilledOutputs() {
  CardIdOutputs out;
  out.sak = 0xEE;
  out.uid.fill(0xEE);
  out.uid_length = 0xEE;
  return out;
}

TEST(ReaderState, ClosedReaderRefusesEverythingButOpen) {
  ReaderState state = MakeState("card tag ntag213\nfield tag\n");
  CardIdOutputs ids = FilledOutputs();
  uint8_t type = 0xEE;
  Block block{};
  // Held as closures so that one loop can check the same refusal for calls with different
  // signatures.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"close", [&] { return state.Close(); }},
      {"card_id", [&] { return state.CardId(ids); }},
      {"last_card_id", [&] { return state.LastCardId(ids); }},
      {"card_type", [&] { return state.CardType(type); }},
      {"block_read", [&] { return state.ReadBlock(block, 4, 0x60, kFactory); }},
      {"block_write", [&] { return state.WriteBlock(block, 4, 0x60, kFactory); }},
      {"ui_signal", [&] { return state.UiSignal(1, 1); }},
      {"key_write", [&] { return state.StoreReaderKey(kFactory, 0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), tolvane::READER_PORT_NOT_OPENED) << name;
  // A refused call must leave the caller's outputs alone.
  EXPECT_EQ(ids.uid_length, 0xEE);
  EXPECT_EQ(type, 0xEE);

  EXPECT_EQ(state.Open(), tolvane::ZQ_OK);
  // Opening an open reader succeeds, but closing a closed one is an error.
  EXPECT_EQ(state.Open(), tolvane::ZQ_OK);
  EXPECT_EQ(state.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(state.Close(), tolvane::ZQ_OK);
  EXPECT_EQ(state.Close(), tolvane::READER_PORT_NOT_OPENED);
}

TEST(ReaderState, CardIdWritesUidAndRemembersTheCard) {
  ReaderState state = MakeState(kTwoCards);
  CardIdOutputs out = FilledOutputs();
  // The tag is already in the field, yet no call has detected it, so there is no last card to
  // report.
  EXPECT_EQ(state.LastCardId(out), tolvane::NO_CARD);

  ASSERT_EQ(state.CardId(out), tolvane::ZQ_OK);
  EXPECT_EQ(out.sak, 0x00);
  EXPECT_EQ(out.uid_length, 7);
  // Seven UID bytes are written and the other three stay as the caller left them; uid_length tells
  // how many count.
  EXPECT_EQ(ToHex(out.uid), "04010203040506EEEEEE");

  ASSERT_TRUE(state.SetField(std::nullopt));
  out = FilledOutputs();
  // With the field empty, CardId fails and writes nothing, while LastCardId below still returns
  // the remembered tag.
  EXPECT_EQ(state.CardId(out), tolvane::NO_CARD);
  EXPECT_EQ(out.uid_length, 0xEE);
  ASSERT_EQ(state.LastCardId(out), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out.uid), "04010203040506EEEEEE");

  // Any call that sees a card counts as a detection.
  ASSERT_TRUE(state.SetField(std::string("door")));
  Block block{};
  // The block itself does not matter here. The read makes door the last card, although CardId was
  // never called for it.
  ASSERT_EQ(state.ReadBlock(block, 1, 0x60, kFactory), tolvane::ZQ_OK);
  out = FilledOutputs();
  ASSERT_EQ(state.LastCardId(out), tolvane::ZQ_OK);
  EXPECT_EQ(out.sak, 0x08);
  EXPECT_EQ(out.uid_length, 4);
  EXPECT_EQ(ToHex(out.uid), "A1B2C3D4EEEEEEEEEEEE");
}

TEST(ReaderState, CardTypeCodes) {
  ReaderState state = MakeState(
      "reader open\ncard a classic1k\ncard b classic4k\ncard c ntag213\ncard d ntag215\n"
      "card e ntag216\ncard f ul11\ncard g ul21\n");
  // The names match the cards declared above, so each kind is checked by putting its card into the
  // field.
  const std::vector<std::pair<std::string, int>> codes = {{"a", 32}, {"b", 33}, {"c", 8}, {"d", 9},
                                                          {"e", 10}, {"f", 2},  {"g", 3}};
  for (const auto& [name, code] : codes) {
    ASSERT_TRUE(state.SetField(name));
    uint8_t type = 0;
    EXPECT_EQ(state.CardType(type), tolvane::ZQ_OK);
    EXPECT_EQ(type, code) << name;
  }
  ASSERT_TRUE(state.SetField(std::nullopt));
  uint8_t type = 0xEE;
  EXPECT_EQ(state.CardType(type), tolvane::NO_CARD);
  EXPECT_EQ(type, 0xEE);
}

TEST(ReaderState, FieldChangesKeepMemories) {
  ReaderState state = MakeState(kTwoCards);
  const Block page = {1, 2, 3, 4};
  ASSERT_EQ(state.WriteBlock(page, 4, 0, kFactory), tolvane::ZQ_OK);
  // TakeChanges reports a change once and clears the mark, so the second call returns false.
  EXPECT_TRUE(state.TakeChanges());
  EXPECT_FALSE(state.TakeChanges());

  ASSERT_TRUE(state.SetField(std::string("door")));
  Block out{};
  EXPECT_EQ(state.ReadBlock(out, 4, 0x60, kFactory), tolvane::ZQ_OK);
  // The same address on the other card is still blank: memories are kept per card and not per
  // reader.
  EXPECT_EQ(out, Block{});
  // An unknown name returns false and also empties the field; door does not stay in it, as the
  // next read shows.
  EXPECT_FALSE(state.SetField(std::string("nobody")));
  EXPECT_EQ(state.ReadBlock(out, 4, 0x60, kFactory), tolvane::NO_CARD);

  ASSERT_TRUE(state.SetField(std::string("tag")));
  ASSERT_EQ(state.ReadBlock(out, 4, 0, kFactory), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out).substr(0, 8), "01020304");
}

TEST(ReaderState, ForcedCallsSkipTheModel) {
  ReaderState state = MakeState(
      "card tag ntag213\nfield tag\n"
      "force GetCardIdEx status=8,0 uid=0102 uidlen=10\n"
      "force GetQuorinCardType status=17\n"
      "force BlockRead_PK status=0 data=00112233445566778899AABBCCDDEEFF\n"
      "force BlockWrite_PK status=4\n"
      "force ReaderOpen status=84\n");

  // Closed reader, yet forced; outputs not given stay as they were.
  for (const int32_t expected : {8, 0, 0}) {
    CardIdOutputs out = FilledOutputs();
    EXPECT_EQ(state.CardId(out), expected);
    EXPECT_EQ(out.sak, 0xEE);
    // The given outputs are written even along with the error status 8. The length is forced
    // separately, so it says 10 although the scenario gives two UID bytes.
    EXPECT_EQ(ToHex(out.uid), "0102EEEEEEEEEEEEEEEE");
    EXPECT_EQ(out.uid_length, 10);
  }
  uint8_t type = 0xEE;
  EXPECT_EQ(state.CardType(type), tolvane::UNSUPPORTED_CARD_TYPE);
  EXPECT_EQ(type, 0xEE);
  Block block{};
  // Block 300 is far outside an ntag213, but a forced reply is returned without looking at the
  // address.
  EXPECT_EQ(state.ReadBlock(block, 300, 0, kFactory), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(block), "00112233445566778899AABBCCDDEEFF");

  // A forced open leaves the reader closed; a forced write leaves the card alone.
  EXPECT_EQ(state.Open(), tolvane::READER_OPENING_ERROR);
  CardIdOutputs ids;
  // LastCardId is not forced, so it goes through the model and shows that the reader is still
  // closed.
  EXPECT_EQ(state.LastCardId(ids), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(state.WriteBlock(block, 4, 0, kFactory), tolvane::WRITING_ERROR);
  EXPECT_FALSE(state.TakeChanges());
}

TEST(ReaderState, UiSignalModes) {
  ReaderState state = MakeState("reader open\n");
  // The light may be 0 to 4 and the sound 0 to 5; the cases take both ends of each range and the
  // first value beyond them.
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> cases = {
      {0, 0, tolvane::ZQ_OK},          {4, 5, tolvane::ZQ_OK},
      {5, 0, tolvane::WRONG_UI_MODE},  {0, 6, tolvane::WRONG_UI_MODE},
      {-1, 0, tolvane::WRONG_UI_MODE}, {0, -1, tolvane::WRONG_UI_MODE}};
  for (const auto& [light, sound, expected] : cases) {
    EXPECT_EQ(state.UiSignal(light, sound), expected) << light << "," << sound;
  }
}

TEST(ReaderState, KeyStoreSlots) {
  ReaderState state = MakeState("reader open\n");
  const Key key = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(state.StoreReaderKey(key, 32), tolvane::MAX_KEY_INDEX_EXCEEDED);
  EXPECT_EQ(state.StoreReaderKey(key, 255), tolvane::MAX_KEY_INDEX_EXCEEDED);
  // A refused index must not mark the state as changed, or it would be saved for nothing.
  EXPECT_FALSE(state.TakeChanges());
  EXPECT_EQ(state.StoreReaderKey(key, 31), tolvane::ZQ_OK);
  EXPECT_TRUE(state.TakeChanges());
  // The 32 slots are numbered 0 to 31. Slot 0 shows that an unwritten slot holds the factory key.
  EXPECT_EQ(state.keys()[31], key);
  EXPECT_EQ(state.keys()[0], kFactory);
}

// `ndef` lays out what formatters leave on each kind: capability container and TLV on tags, MAD
// with its keys and the TLV in sector 1 on Classic cards.
TEST(ReaderState, NdefLinesFormatTheCards) {
  ReaderState state = MakeState(
      "reader open\ncard u ul11\ncard n ntag216\ncard c classic4k\ncard e ntag213\n"
      "ndef u D1010355046100\nndef n D1010355046100\nndef c D1010355046100\nfield u\n");
  const Key nobody{};
  Block out{};
  ASSERT_EQ(state.ReadBlock(out, 3, 0x60, nobody), tolvane::ZQ_OK);
  // Page 3 is the capability container, whose third byte counts the data area in units of 8 bytes:
  // 06 is 48. Then come TLV type 03, length 07, the seven message bytes and the terminator FE,
  // padded with zeros to 16.
  EXPECT_EQ(ToHex(out.data(), 16), "E11006000307D1010355046100FE0000");
  state.SetField("n");
  ASSERT_EQ(state.ReadBlock(out, 3, 0x60, nobody), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out.data(), 8), "E1106D000307D101");
  state.SetField("e");  // shipped initialised
  ASSERT_EQ(state.ReadBlock(out, 3, 0x60, nobody), tolvane::ZQ_OK);
  // Without an ndef line an ntag213 has an empty message: type 03, length 00, terminator FE. Its
  // size byte 12 stands for 18 x 8 = 144 bytes.
  EXPECT_EQ(ToHex(out.data(), 8), "E11012000300FE00");
  state.SetField("c");
  const Key mad_key = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  const Key nfc_key = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
  ASSERT_EQ(state.ReadBlock(out, 1, 0x60, mad_key), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out.data(), 4), "140103E1");  // CRC 0x14 for sectors 1-15 all NDEF
  EXPECT_EQ(state.ReadBlock(out, 1, 0x60, kFactory), tolvane::AUTH_ERROR);
  // Block 64 opens sector 16, where a 4K card keeps its second MAD; it takes the same MAD key.
  ASSERT_EQ(state.ReadBlock(out, 64, 0x60, mad_key), tolvane::ZQ_OK);
  ASSERT_EQ(state.ReadBlock(out, 4, 0x60, nfc_key), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out.data(), 16), "0307D1010355046100FE000000000000");
  // Formatting replaced key A of sector 1 but left key B at its factory value, so mode 0x61 can
  // still write.
  EXPECT_EQ(state.WriteBlock(out, 4, 0x61, kFactory), tolvane::ZQ_OK);
}

TEST(ReaderState, PullTakesTheCardAwayAtTheNthWrite) {
  ReaderState state = MakeState("reader open\ncard t ntag213\nfield t\npull 2\n");
  const Block data = {1, 2, 3, 4};
  EXPECT_EQ(state.WriteBlock(data, 4, 0x60, kFactory), tolvane::ZQ_OK);
  // The count includes the write that triggers it: with pull 2 the first write lands, and the
  // second finds the card gone.
  EXPECT_EQ(state.WriteBlock(data, 5, 0x60, kFactory), tolvane::NO_CARD);
  Block out{};
  EXPECT_EQ(state.ReadBlock(out, 4, 0x60, kFactory), tolvane::NO_CARD);
  ASSERT_TRUE(state.SetField("t"));  // put back: the first write stayed, the second never came
  ASSERT_EQ(state.ReadBlock(out, 4, 0x60, kFactory), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out.data(), 8), "0102030400000000");
  // The pull fires once, so writing works again after the card is put back.
  EXPECT_EQ(state.WriteBlock(data, 5, 0x60, kFactory), tolvane::ZQ_OK);
}

}  // namespace
}  // namespace sim
