/*
 * Checks the Classic card model on its own, without a reader or scenario: block 0 and trailer
 * contents, key checks, refused writes and the sector layout of 1K and 4K cards. Tests start from
 * a factory card, and some then replace the keys of one sector through SetUnit, which writes
 * trailers that Write refuses. The parameterised suites run one body over a table of keys, modes
 * or addresses and compare both the status and what is left in memory or in the output.
 */
#include "classic_card.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

constexpr Key kFactory = ClassicCard::kTransportKey;
constexpr Key kKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr Key kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
constexpr Block kData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Preloaded into outputs, so that a refused read which still wrote something would show.
constexpr Block kSentinel = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                             0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

ClassicCard Make1k() { return ClassicCard({CardKind::kClassic1K, {0x11, 0x22, 0x33, 0x44}, 0x08}); }

// Sector 1 (blocks 4-7) with distinct keys A and B.
void SetSector1Keys(ClassicCard& card) {
  // Bytes 0-5 are key A, 6-9 the access bytes and 10-15 key B, the same FF078069 access bytes as
  // in a factory trailer.
  card.SetUnit(7, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07, 0x80, 0x69, 0xB0, 0xB1, 0xB2,
                   0xB3, 0xB4, 0xB5});
}

TEST(ClassicCard, FactoryBlock0AndTrailers) {
  const ClassicCard card = Make1k();
  Block block{};
  // The BCC is the XOR of the UID bytes: 11^22^33^44 = 44, which is why 44 appears twice in a row.
  ASSERT_EQ(card.Read(0, ClassicCard::kAuthKeyA, kFactory, block), tolvane::ZQ_OK);
  // UID, BCC, SAK, ATQA.
  EXPECT_EQ(ToHex(block).substr(0, 16), "1122334444080400");

  ASSERT_EQ(card.Read(63, ClassicCard::kAuthKeyB, kFactory, block), tolvane::ZQ_OK);
  // Key A reads back as zeros, while key B shows its factory value.
  EXPECT_EQ(ToHex(block), "000000000000FF078069FFFFFFFFFFFF");
}

TEST(ClassicCard, SevenByteUidBlock0) {
  const ClassicCard card({CardKind::kClassic4K, {1, 2, 3, 4, 5, 6, 7}, 0x18});
  Block block{};
  ASSERT_EQ(card.Read(0, ClassicCard::kAuthKeyA, kFactory, block), tolvane::ZQ_OK);
  // A 7-byte UID has no BCC after it: SAK 18 follows byte 07 directly, then the ATQA, low byte
  // first.
  EXPECT_EQ(ToHex(block).substr(0, 20), "01020304050607184200");
}

struct AuthCase {
  int32_t mode;
  Key key;
  tolvane::Status expected;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter of a failing case.
void PrintTo(const AuthCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " key " << ToHex(c.key);
}

class ClassicAuth : public testing::TestWithParam<AuthCase> {};

TEST_P(ClassicAuth, ReadAndWriteCheckTheSectorKeys) {
  ClassicCard card = Make1k();
  SetSector1Keys(card);
  const AuthCase& c = GetParam();

  Block out = kSentinel;
  EXPECT_EQ(card.Read(5, c.mode, c.key, out), c.expected);
  if (c.expected != tolvane::ZQ_OK) {
    EXPECT_EQ(out, kSentinel);
  }

  EXPECT_EQ(card.Write(5, c.mode, c.key, kData), c.expected);
  // Read back with the right key A whatever the case used, so the block shows whether the write
  // took effect: it equals kData just when the write was accepted.
  ASSERT_EQ(card.Read(5, ClassicCard::kAuthKeyA, kKeyA, out), tolvane::ZQ_OK);
  EXPECT_EQ(out == kData, c.expected == tolvane::ZQ_OK);
}

// Each key works only in its own mode, and the factory key stops working once the trailer is
// replaced. A mode other than 0x60 or 0x61 is a parameter error even with a correct key.
INSTANTIATE_TEST_SUITE_P(Modes, ClassicAuth,
                         testing::Values(AuthCase{0x60, kKeyA, tolvane::ZQ_OK},
                                         AuthCase{0x61, kKeyB, tolvane::ZQ_OK},
                                         AuthCase{0x60, kKeyB, tolvane::AUTH_ERROR},
                                         AuthCase{0x61, kKeyA, tolvane::AUTH_ERROR},
                                         AuthCase{0x60, kFactory, tolvane::AUTH_ERROR},
                                         AuthCase{0x62, kKeyA, tolvane::PARAMETERS_ERROR},
                                         AuthCase{0x00, kKeyA, tolvane::PARAMETERS_ERROR}));

TEST(ClassicCard, TrailerReadHidesKeyA) {
  ClassicCard card = Make1k();
  SetSector1Keys(card);
  Block out{};
  ASSERT_EQ(card.Read(7, ClassicCard::kAuthKeyB, kKeyB, out), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out), "000000000000FF078069B0B1B2B3B4B5");
}

struct WriteCase {
  int32_t address;
  Key key;
  tolvane::Status expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << "block " << c.address << " key " << ToHex(c.key);
}

class ClassicWriteRefused : public testing::TestWithParam<WriteCase> {};

TEST_P(ClassicWriteRefused, LeavesMemoryUnchanged) {
  ClassicCard card = Make1k();
  SetSector1Keys(card);
  const std::vector<uint8_t> before = card.memory();
  // The whole memory is compared, so a refused write that landed in another block would fail too.
  EXPECT_EQ(card.Write(GetParam().address, ClassicCard::kAuthKeyA, GetParam().key, kData),
            GetParam().expected);
  EXPECT_EQ(card.memory(), before);
}

// Trailers are refused even with the right key. Block 0 gives WRITING_ERROR with its own key but
// AUTH_ERROR with a wrong one, so the key check comes first there. Address 64 is one past the last
// 1K block.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassicWriteRefused,
    testing::Values(WriteCase{3, kFactory, tolvane::FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER},
                    WriteCase{7, kKeyA, tolvane::FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER},
                    WriteCase{0, kFactory, tolvane::WRITING_ERROR},
                    WriteCase{0, kKeyA, tolvane::AUTH_ERROR},
                    WriteCase{64, kFactory, tolvane::MAX_ADDRESS_EXCEEDED},
                    WriteCase{-1, kFactory, tolvane::MAX_ADDRESS_EXCEEDED}));

TEST(ClassicCard, ReadPastTheEnd) {
  const ClassicCard card_1k = Make1k();
  const ClassicCard card_4k({CardKind::kClassic4K, {1, 2, 3, 4}, 0x18});
  Block out{};
  EXPECT_EQ(card_1k.Read(63, ClassicCard::kAuthKeyA, kFactory, out), tolvane::ZQ_OK);
  EXPECT_EQ(card_1k.Read(64, ClassicCard::kAuthKeyA, kFactory, out), tolvane::MAX_ADDRESS_EXCEEDED);
  EXPECT_EQ(card_4k.Read(255, ClassicCard::kAuthKeyA, kFactory, out), tolvane::ZQ_OK);
  EXPECT_EQ(card_4k.Read(256, ClassicCard::kAuthKeyA, kFactory, out),
            tolvane::MAX_ADDRESS_EXCEEDED);
}

TEST(ClassicCard, FourKSectorLayout) {
  // Below block 128 a sector has 4 blocks, from there on 16. So block 126 belongs to trailer 127,
  // and block 200 lies in 192-207 with trailer 207.
  const std::vector<std::pair<int, int>> trailers = {{0, 3},     {126, 127}, {127, 127}, {128, 143},
                                                     {200, 207}, {240, 255}, {255, 255}};
  for (const auto& [block, trailer] : trailers) {
    EXPECT_EQ(ClassicCard::TrailerOf(block), trailer) << "block " << block;
  }

  // A key set in the trailer of the first large sector guards all of its 16 blocks only.
  ClassicCard card({CardKind::kClassic4K, {1, 2, 3, 4}, 0x18});
  std::vector<uint8_t> trailer = {0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Six key bytes in front of the ten above make a full 16-byte trailer; key B stays at FF.
  trailer.insert(trailer.begin(), kKeyA.begin(), kKeyA.end());
  card.SetUnit(143, trailer);
  Block out{};
  EXPECT_EQ(card.Read(128, ClassicCard::kAuthKeyA, kKeyA, out), tolvane::ZQ_OK);
  EXPECT_EQ(card.Read(142, ClassicCard::kAuthKeyA, kFactory, out), tolvane::AUTH_ERROR);
  // Blocks 127 and 144 are the direct neighbours of the sector 128-143 and must still open with
  // the factory key.
  EXPECT_EQ(card.Read(127, ClassicCard::kAuthKeyA, kFactory, out), tolvane::ZQ_OK);
  EXPECT_EQ(card.Read(144, ClassicCard::kAuthKeyA, kFactory, out), tolvane::ZQ_OK);
}

}  // namespace
}  // namespace sim
