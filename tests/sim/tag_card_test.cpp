/*
 * Holds TagCard to the memory layout, lock bits and password rules of five tag kinds. Each test
 * builds fresh tags with MakeTag, changes them through Write or SetUnit, and judges the result by
 * returned statuses, by a memory snapshot or by ReadHex. ReadHex folds success and failure into
 * one string, so a failed read shows up as a plain text mismatch. The order of writes matters,
 * because lock bits and page 3 bits stay set and a raised protection applies to the writes after
 * it.
 */
#include "tag_card.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// On the tag this UID is split by check bytes: page 0 is 04 A1 B2 9F, where 9F = 88 ^ 04 ^ A1 ^
// B2, page 1 is C3 D4 E5 F6, and page 2 starts with 04 = C3 ^ D4 ^ E5 ^ F6. The expected strings
// below depend on it.
constexpr std::array<uint8_t, 7> kUid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
// A tag password is the first four bytes of a Key; the last two have no say, as the
// PackBytesIgnored case shows.
constexpr Key kFactoryPwd = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
constexpr Key kPwd = {0x11, 0x22, 0x33, 0x44, 0x00, 0x00};
// Differs from kPwd in the fourth byte alone, so a comparison that stops early would be caught.
constexpr Key kWrongPwd = {0x11, 0x22, 0x33, 0x45, 0x00, 0x00};
// A page takes four bytes; the nines are there to be noticed if a write spills into the next
// pages.
constexpr Block kPageData = {0xDE, 0xAD, 0xBE, 0xEF, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

TagCard MakeTag(CardKind kind) { return TagCard({kind, {kUid.begin(), kUid.end()}, 0x00}); }

// A read returns 16 bytes, which is four pages or 32 hex digits.
std::string ReadHex(const TagCard& tag, int32_t page, const Key& key = kFactoryPwd) {
  Block out{};
  const tolvane::Status status = tag.Read(page, 0, key, out);
  return status == tolvane::ZQ_OK ? ToHex(out) : "status " + std::to_string(status);
}

struct MapCase {
  CardKind kind;
  int pages;
  int cfg0;
  std::string cfg0_factory;
  std::string cfg1_factory;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MapCase; failures then show the kind's name.
void PrintTo(const MapCase& c, std::ostream* os) { *os << InfoOf(c.kind).name; }

class TagMemoryMap : public testing::TestWithParam<MapCase> {};

TEST_P(TagMemoryMap, FactoryConfigurationAndBounds) {
  const MapCase& c = GetParam();
  const TagCard tag = MakeTag(c.kind);
  // CFG0, CFG1, PWD and PACK are the last four pages, so CFG0 sits at pages - 4 (NTAG213: 45 - 4 =
  // 41) and one read from there returns all four.
  EXPECT_EQ(tag.Cfg0Page(), c.cfg0);
  EXPECT_EQ(tag.PackPage(), c.pages - 1);
  // PWD and PACK read as zeros.
  EXPECT_EQ(ReadHex(tag, c.cfg0), c.cfg0_factory + c.cfg1_factory + "0000000000000000");
  // Reads wrap past the last page to page 0.
  EXPECT_EQ(ReadHex(tag, c.pages - 1),
            "00000000"
            "04A1B29F"
            "C3D4E5F6"
            "04480000");
  // Wrapping applies only to the pages after the first: the starting page itself must lie in 0 to
  // pages - 1.
  EXPECT_EQ(ReadHex(tag, c.pages), "status 6");
  EXPECT_EQ(ReadHex(tag, -1), "status 6");
}

// Byte 3 of CFG0 is the first protected page. FF is 255, past even the 231 pages of NTAG216, so no
// kind starts out protected.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TagMemoryMap,
    testing::Values(MapCase{CardKind::kUl11, 20, 16, "000000FF", "00050000"},
                    MapCase{CardKind::kUl21, 41, 37, "000000FF", "00050000"},
                    MapCase{CardKind::kNtag213, 45, 41, "040000FF", "00000000"},
                    MapCase{CardKind::kNtag215, 135, 131, "040000FF", "00000000"},
                    MapCase{CardKind::kNtag216, 231, 227, "040000FF", "00000000"}));

TEST(TagCard, WritesTakeTheFirstFourBytes) {
  TagCard tag = MakeTag(CardKind::kNtag213);
  ASSERT_EQ(tag.Write(4, 0x60, kFactoryPwd, kPageData), tolvane::ZQ_OK);
  // The read covers pages 4 to 7; the 24 zeros are pages 5 to 7, untouched by the nines.
  EXPECT_EQ(ReadHex(tag, 4), "DEADBEEF" + std::string(24, '0'));
  EXPECT_EQ(tag.Write(45, 0, kFactoryPwd, kPageData), tolvane::MAX_ADDRESS_EXCEEDED);
}

TEST(TagCard, HeaderPages) {
  TagCard tag = MakeTag(CardKind::kUl11);
  const std::vector<uint8_t> before = tag.memory();
  EXPECT_EQ(tag.Write(0, 0, kFactoryPwd, kPageData), tolvane::WRITING_ERROR);
  EXPECT_EQ(tag.Write(1, 0, kFactoryPwd, kPageData), tolvane::WRITING_ERROR);
  EXPECT_EQ(tag.memory(), before);

  // Page 2 keeps BCC1 and the internal byte; lock bytes and page 3 only gain bits. The lock
  // bits set here lock page 3 (byte 2 bit 3) and page 8 (byte 3 bit 0).
  ASSERT_EQ(tag.Write(3, 0, kFactoryPwd, {0x01, 0x02, 0x04, 0x08}), tolvane::ZQ_OK);
  // Bits add up on page 3: 01 and then 10 leave 11 in its first byte, while the zeros sent for the
  // other bytes clear nothing.
  ASSERT_EQ(tag.Write(3, 0, kFactoryPwd, {0x10, 0x00, 0x00, 0x00}), tolvane::ZQ_OK);
  // Has to follow the page 3 writes, since it locks that page.
  ASSERT_EQ(tag.Write(2, 0, kFactoryPwd, {0x00, 0x00, 0x0F, 0x01}), tolvane::ZQ_OK);
  EXPECT_EQ(tag.Write(3, 0, kFactoryPwd, {0x00, 0x00, 0x00, 0x0F}), tolvane::WRITING_ERROR);
  // 16 digits are pages 2 and 3. The last byte is still 08, so the refused 0F left no trace.
  EXPECT_EQ(ReadHex(tag, 2).substr(0, 16), "04480F0111020408");
}

TEST(TagCard, LockBitsLockPagesForGood) {
  const struct {
    const char* what;
    CardKind kind;
    int lock_page;
    // Static bits count pages from 0 in byte 2 and from 8 in byte 3, so 0x80 in byte 3 is page 8 +
    // 7 = 15. Dynamic bits cover groups from page 16 up: on NTAG213 two pages each, so byte 1 bit
    // 3 is bit 11 and starts at 16 + 11 * 2 = 38.
    std::vector<uint8_t> lock_bytes;
    int locked, open;  // a page the bits lock and a neighbour they leave
  } cases[] = {
      {"static, page 4", CardKind::kNtag213, 2, {0, 0, 0x10, 0}, 4, 5},
      {"static, page 15", CardKind::kUl11, 2, {0, 0, 0, 0x80}, 15, 14},
      {"dynamic, NTAG213 pages 16-17", CardKind::kNtag213, 40, {0x01, 0, 0, 0}, 17, 18},
      {"dynamic, NTAG213 pages 38-39", CardKind::kNtag213, 40, {0, 0x08, 0, 0}, 38, 37},
      {"dynamic, NTAG215 pages 16-31", CardKind::kNtag215, 130, {0x01, 0, 0, 0}, 31, 32},
      {"dynamic, NTAG216 pages 224-225", CardKind::kNtag216, 226, {0, 0x20, 0, 0}, 225, 223},
      {"dynamic, UL21 pages 32-35", CardKind::kUl21, 36, {0x10, 0, 0, 0}, 32, 31},
  };
  for (const auto& c : cases) {
    TagCard tag = MakeTag(c.kind);
    ASSERT_EQ(tag.Write(c.lock_page, 0, kFactoryPwd,
                        Block{c.lock_bytes[0], c.lock_bytes[1], c.lock_bytes[2], c.lock_bytes[3]}),
              tolvane::ZQ_OK)
        << c.what;
    // Taken after the lock bits are set, so it differs from the later memory only if the refused
    // write changed something.
    const std::vector<uint8_t> before = tag.memory();
    EXPECT_EQ(tag.Write(c.locked, 0, kFactoryPwd, kPageData), tolvane::WRITING_ERROR) << c.what;
    EXPECT_EQ(tag.memory(), before) << c.what;
    EXPECT_EQ(tag.Write(c.open, 0, kFactoryPwd, kPageData), tolvane::ZQ_OK) << c.what;
    // Lock bits cannot be taken back.
    ASSERT_EQ(tag.Write(c.lock_page, 0, kFactoryPwd, Block{}), tolvane::ZQ_OK) << c.what;
    // The zero write reports ZQ_OK although it clears nothing, so only another attempt on the
    // locked page tells.
    EXPECT_EQ(tag.Write(c.locked, 0, kFactoryPwd, kPageData), tolvane::WRITING_ERROR) << c.what;
  }
}

enum class Op { kRead, kWrite };

struct PasswordCase {
  const char* name;
  // 0x80 extends the protection to reads; with 0x00 only writes need the password.
  uint8_t access;  // CFG1 byte 0
  Op op;
  int32_t page;
  Key key;
  tolvane::Status expected;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class TagPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(TagPassword, ProtectsPagesFromAuth0) {
  const PasswordCase& c = GetParam();
  TagCard tag = MakeTag(CardKind::kNtag213);
  // SetUnit takes no key, so the setup does not depend on the rules under test. Protection starts
  // at page 0x10 = 16.
  tag.SetUnit(tag.Cfg0Page(), {0x04, 0x00, 0x00, 0x10});
  tag.SetUnit(tag.Cfg1Page(), {c.access, 0x00, 0x00, 0x00});
  tag.SetUnit(tag.PwdPage(), {0x11, 0x22, 0x33, 0x44});
  Block out{};
  const tolvane::Status status =
      c.op == Op::kRead ? tag.Read(c.page, 0, c.key, out) : tag.Write(c.page, 0, c.key, kPageData);
  EXPECT_EQ(status, c.expected);
}

// A write is judged by its own page, a read by the four it returns: from page 12 it ends at 15 and
// stays free, from 13 it reaches 16 and needs the password.
INSTANTIATE_TEST_SUITE_P(
    Rules, TagPassword,
    testing::Values(
        PasswordCase{"WriteBelowAuth0", 0x00, Op::kWrite, 15, kWrongPwd, tolvane::ZQ_OK},
        PasswordCase{"WriteAtAuth0WrongKey", 0x00, Op::kWrite, 16, kWrongPwd, tolvane::AUTH_ERROR},
        PasswordCase{"WriteAtAuth0RightKey", 0x00, Op::kWrite, 16, kPwd, tolvane::ZQ_OK},
        PasswordCase{"WritePwdPageWrongKey", 0x00, Op::kWrite, 43, kFactoryPwd,
                     tolvane::AUTH_ERROR},
        PasswordCase{"ReadWithoutProt", 0x00, Op::kRead, 20, kWrongPwd, tolvane::ZQ_OK},
        PasswordCase{"ReadBelowAuth0WithProt", 0x80, Op::kRead, 12, kWrongPwd, tolvane::ZQ_OK},
        PasswordCase{"ReadRangeReachingAuth0", 0x80, Op::kRead, 13, kWrongPwd, tolvane::AUTH_ERROR},
        PasswordCase{"ReadWithProtRightKey", 0x80, Op::kRead, 13, kPwd, tolvane::ZQ_OK},
        PasswordCase{"ReadWrappingIntoProtected", 0x80, Op::kRead, 44, kWrongPwd,
                     tolvane::AUTH_ERROR},
        PasswordCase{"PackBytesIgnored", 0x80, Op::kRead, 16,
                     Key{0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD}, tolvane::ZQ_OK}),
    [](const testing::TestParamInfo<PasswordCase>& param) { return param.param.name; });

TEST(TagCard, Auth0AtOrPastThePageCountProtectsNothing) {
  TagCard tag = MakeTag(CardKind::kNtag216);
  tag.SetUnit(tag.PwdPage(), {0x11, 0x22, 0x33, 0x44});
  // The last page is 230, so no page reaches 231.
  tag.SetUnit(tag.Cfg0Page(), {0x04, 0x00, 0x00, 231});
  EXPECT_EQ(tag.Write(226, 0, kWrongPwd, kPageData), tolvane::ZQ_OK);
  tag.SetUnit(tag.Cfg0Page(), {0x04, 0x00, 0x00, 226});
  EXPECT_EQ(tag.Write(226, 0, kWrongPwd, kPageData), tolvane::AUTH_ERROR);
}

TEST(TagCard, NewPasswordReplacesTheOld) {
  TagCard tag = MakeTag(CardKind::kUl21);
  ASSERT_EQ(tag.Write(tag.Cfg0Page(), 0, kFactoryPwd, {0, 0, 0, 4}), tolvane::ZQ_OK);
  // Page 4 onwards is already protected here, the PWD page included; the factory password still
  // opens it because it is the current one until this write.
  ASSERT_EQ(tag.Write(tag.PwdPage(), 0, kFactoryPwd, {0x11, 0x22, 0x33, 0x44}), tolvane::ZQ_OK);
  EXPECT_EQ(tag.Write(4, 0, kFactoryPwd, kPageData), tolvane::AUTH_ERROR);
  EXPECT_EQ(tag.Write(4, 0, kPwd, kPageData), tolvane::ZQ_OK);
}

}  // namespace
}  // namespace sim
