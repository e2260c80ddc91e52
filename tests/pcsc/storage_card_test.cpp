// What ATRs and GET_VERSION answers say about a card, and the bytes of the storage-card commands.
#include "storage_card.h"

#include <gtest/gtest.h>

#include "bytes.h"

namespace pcsc {
namespace {

// Unwraps the parse result without a check, so each literal in these tables must be valid hex.
Bytes FromHex(const char* hex) { return *sim::ParseHex(hex); }

// The two bytes after 0603 name the card: 0001 is Classic 1K, 0002 is 4K. 0003 tells just the
// Ultralight family, and the exact tag has to come from its version. Kind and SAK are checked
// apart because a card without a supported kind can still have a known SAK, as the Mini does with
// 0x09; the other unmatched ATRs give 0x20.
TEST(StorageCardTest, AtrNamesTheCard) {
  const struct {
    const char* atr;
    std::optional<CardKind> kind;
    uint8_t sak;
  } cases[] = {
      {"3B8F8001804F0CA000000306030001000000006A", CardKind::kClassic1K, 0x08},
      {"3B8F8001804F0CA0000003060300020000000069", CardKind::kClassic4K, 0x18},
      {"3B8F8001804F0CA0000003060300030000000068", CardKind::kUltralightUnknown, 0x00},
      {"3B8F8001804F0CA0000003060300260000000040", std::nullopt, 0x09},  // Classic Mini
      {"3B8F8001804F0CA00000030603", std::nullopt, 0x20},                // cut short
      {"3B8A800150905A4B6F6E610000004D", std::nullopt, 0x20},            // an ISO 14443-4 card
      {"", std::nullopt, 0x20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOfAtr(FromHex(c.atr)), c.kind) << c.atr;
    EXPECT_EQ(SakOfAtr(FromHex(c.atr)), c.sak) << c.atr;
  }
}

// The third byte separates NTAG (04) from Ultralight (03) and the seventh gives the size, 0F for
// NTAG213. The rows without a kind each break one thing: an unlisted size, another vendor byte,
// and an answer one byte short.
TEST(StorageCardTest, VersionNamesTheTag) {
  const struct {
    const char* version;
    std::optional<CardKind> kind;
  } cases[] = {
      {"0004040201000F03", CardKind::kNtag213}, {"0004040201001103", CardKind::kNtag215},
      {"0004040201001303", CardKind::kNtag216}, {"0004030101000B03", CardKind::kUl11},
      {"0004030101000E03", CardKind::kUl21},    {"0004030101001003", std::nullopt},
      {"0005040201000F03", std::nullopt},       {"0004040201000F", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfVersion(FromHex(c.version)), c.kind) << c.version;
}

// Block and slot numbers go in as plain bytes: block 63 becomes 3F, slot 31 becomes 1F, and the
// true flag turns the byte before the slot into 20. Pass-through puts D442 ahead of the tag's
// command and counts it, hence length 03 for the single byte 60.
TEST(StorageCardTest, CommandBytes) {
  const uint8_t page[4] = {1, 2, 3, 4};
  const struct {
    Bytes command;
    const char* hex;
  } cases[] = {
      {UidCommand(), "FFCA000000"},
      {LoadKeyCommand(false, 0, {1, 2, 3, 4, 5, 6}), "FF82000006010203040506"},
      {LoadKeyCommand(true, 31, {1, 2, 3, 4, 5, 6}), "FF82201F06010203040506"},
      {AuthCommand(63, 0x61, 0), "FF8600000501003F6100"},
      {ReadCommand(255, 16), "FFB000FF10"},
      {WriteCommand(5, page, 4), "FFD600050401020304"},
      {PassThroughCommand({kGetVersion}), "FF00000003D44260"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::ToHex(c.command), c.hex);
  // D543 and a zero status byte are stripped, leaving the tag's data. A non-zero status, or an
  // answer that does not start with D543, gives no value.
  EXPECT_EQ(PassThroughAnswer(FromHex("D5430012")), FromHex("12"));
  EXPECT_EQ(PassThroughAnswer(FromHex("D54301")), std::nullopt);
  EXPECT_EQ(PassThroughAnswer(FromHex("D541")), std::nullopt);
  Bytes data;
  uint16_t sw = 0;
  // The last two bytes are the status word and the rest is data, so a one-byte response cannot be
  // split.
  EXPECT_TRUE(SplitResponse(FromHex("0102639A"), data, sw));
  EXPECT_EQ(data, FromHex("0102"));
  EXPECT_EQ(sw, 0x639A);
  EXPECT_FALSE(SplitResponse(FromHex("90"), data, sw));
}

}  // namespace
}  // namespace pcsc
