// The built PC/SC library, loaded as the service loads it, against the real pcscd with vpcd's
// virtual reader and our virtual card: the reader functions through PC/SC and back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "bytes.h"
#include "reader/reader_library.h"
#include "tolvane/tolvane.h"
#include "vpcd_rig.h"

namespace pcsc::test {
namespace {

using OpenFn = int32_t(TOLVANE_CALL*)();
using CardIdFn = int32_t(TOLVANE_CALL*)(uint8_t*, uint8_t*, uint8_t*);
using TypeFn = int32_t(TOLVANE_CALL*)(uint8_t*);
using ReadFn = int32_t(TOLVANE_CALL*)(uint8_t*, int32_t, int32_t, const uint8_t*);
using WriteFn = int32_t(TOLVANE_CALL*)(const uint8_t*, int32_t, int32_t, const uint8_t*);
using SignalFn = int32_t(TOLVANE_CALL*)(int32_t, int32_t);
using KeyWriteFn = int32_t(TOLVANE_CALL*)(const uint8_t*, uint8_t);

// Doubles as the Classic card's sector key and as a wrong password for the tag: a tag reads the
// six bytes as four of password and two of answer, so FFFFFFFF fails against the 01020304 set
// below.
constexpr uint8_t kKeyFF[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kWrongKey[6] = {1, 2, 3, 4, 5, 6};

// The library under test: the native build's, or the one VYK_E2E_PCSC names.
std::string LibraryPath() {
  // A variable that is set but empty counts as unset, so the path compiled into the test is used.
  const char* path = std::getenv("VYK_E2E_PCSC");
  return path != nullptr && *path != '\0' ? path : VYK_PCSC_LIBRARY_PATH;
}

// The library's functions, looked up once: the library stays loaded for the process, as in the
// service.
struct Library {
  Library() : handle(vyk::LoadReaderLibrary(LibraryPath())) {}
  // Nothing checks Fn against the export, so the caller must pair the name with the right
  // signature from the list above; a wrong pair compiles and is undefined behaviour when called. A
  // missing name throws here rather than failing later as a call through null.
  template <typename Fn>
  Fn Get(const char* name) const {
    void* symbol = handle->Symbol(name);
    if (symbol == nullptr) throw std::runtime_error(std::string("no export ") + name);
    return reinterpret_cast<Fn>(symbol);
  }
  std::unique_ptr<vyk::ReaderLibrary> handle;
};

// The load happens on the first call, and later calls share that one handle. Get still asks for
// the symbol each time it is used.
const Library& Lib() {
  static const Library kLibrary;
  return kLibrary;
}

// Folds status, UID and SAK into one string, so a single comparison covers success and failure
// alike: "B5614E90 sak 08" for a card, "status 8" when the call fails. Ten bytes hold the longest
// ISO 14443 UID; the library reports how many it filled.
std::string Uid() {
  uint8_t sak = 0;
  uint8_t uid[10] = {};
  uint8_t length = 0;
  const int32_t status = Lib().Get<CardIdFn>("GetCardIdEx")(&sak, uid, &length);
  if (status != 0) return "status " + std::to_string(status);
  return sim::ToHex(uid, length) + " sak " + sim::ToHex(&sak, 1);
}

// Passes the caller's variable straight through, which lets the empty-field test check that a
// failed call leaves it alone.
int32_t Type(uint8_t& type) { return Lib().Get<TypeFn>("GetQuorinCardType")(&type); }

class PcscdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VYK_REQUIRE_PCSC_RIG();
    // Set before ReaderOpen so that the open sees it, and it replaces any reader name inherited
    // from the environment.
    setenv("VYK_PCSC_READER", kVirtualReader, 1);
    ASSERT_EQ(Lib().Get<OpenFn>("ReaderOpen")(), 0);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped. Without this check a machine lacking the
    // rig would load and call the library here.
    if (!IsSkipped()) Lib().Get<OpenFn>("ReaderClose")();
  }
  static vcard::VirtualCard Classic() {
    return vcard::VirtualCard({sim::CardKind::kClassic1K, {0xB5, 0x61, 0x4E, 0x90}, 0x08});
  }
  static vcard::VirtualCard Tag() {
    return vcard::VirtualCard(
        {sim::CardKind::kNtag213, {0x04, 0xA1, 0x0B, 0xFF, 0x11, 0x22, 0x33}, 0x00});
  }
};

TEST_F(PcscdTest, ClassicCardThroughPcscd) {
  vcard::VirtualCard card = Classic();
  // Declared after the card so that it is destroyed first: the card leaves the field while it
  // still exists. The tests below keep the same order.
  const CardInField in_field(card);
  EXPECT_EQ(Uid(), "B5614E90 sak 08");
  uint8_t type = 0;
  EXPECT_EQ(Type(type), 0);
  EXPECT_EQ(type, 32);

  const auto write = Lib().Get<WriteFn>("BlockWrite_PK");
  const auto read = Lib().Get<ReadFn>("BlockRead_PK");
  uint8_t data[16];
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // Block 9 is a data block of sector 2 (blocks 8 to 11). It is written under key B (0x61) and
  // read back under key A (0x60), so both key types are exercised.
  EXPECT_EQ(write(data, 9, 0x61, kKeyFF), 0);
  uint8_t out[16] = {};
  EXPECT_EQ(read(out, 9, 0x60, kKeyFF), 0);
  EXPECT_EQ(sim::ToHex(out, 16), sim::ToHex(data, 16));
  // The same block was read successfully just before, so this shows that an earlier authentication
  // does not carry over to a call with a wrong key.
  EXPECT_EQ(read(out, 9, 0x60, kWrongKey), tolvane::AUTH_ERROR);
  // Block 11 is sector 2's trailer, holding its keys and access bits; a direct write there has its
  // own status. Block 0 on the next line takes the right key but holds manufacturer data, so the
  // failure is a write error, not an authentication error.
  EXPECT_EQ(write(data, 11, 0x60, kKeyFF), tolvane::FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER);
  EXPECT_EQ(write(data, 0, 0x60, kKeyFF), tolvane::WRITING_ERROR);
  // The card model holds what the library wrote.
  EXPECT_EQ(sim::ToHex(card.card().memory().data() + std::size_t{9} * 16, 16),
            sim::ToHex(data, 16));
}

TEST_F(PcscdTest, TagTypeFromItsVersionAndPagesWithPassword) {
  vcard::VirtualCard card = Tag();
  card.card().SetUnit(43, {0x01, 0x02, 0x03, 0x04});  // PWD
  card.card().SetUnit(44, {0xAA, 0xBB, 0x00, 0x00});  // PACK
  card.card().SetUnit(41, {0x04, 0x00, 0x00, 0x10});  // AUTH0 16
  const CardInField in_field(card);
  EXPECT_EQ(Uid(), "04A10BFF112233 sak 00");
  uint8_t type = 0;
  EXPECT_EQ(Type(type), 0);
  EXPECT_EQ(type, 8);
  const auto write = Lib().Get<WriteFn>("BlockWrite_PK");
  const auto read = Lib().Get<ReadFn>("BlockRead_PK");
  // A tag page is four bytes, but the buffer has a block's sixteen; the remaining twelve are zero,
  // and the check at the end compares four.
  const uint8_t page[16] = {0xCA, 0xFE, 0xF0, 0x0D};
  // Bytes 0 to 3 match the password in page 43 and bytes 4 and 5 the answer in page 44.
  const uint8_t mine[6] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB};
  // Page 16 is the first one AUTH0 protects, so the wrong password must be refused here before the
  // right one is accepted.
  EXPECT_EQ(write(page, 16, 0, kKeyFF), tolvane::AUTH_ERROR);
  EXPECT_EQ(write(page, 16, 0, mine), 0);
  uint8_t out[16] = {};
  EXPECT_EQ(read(out, 16, 0, kKeyFF), 0) << "reading is free without PROT";
  EXPECT_EQ(sim::ToHex(out, 4), "CAFEF00D");
}

TEST_F(PcscdTest, EmptyFieldSwapAndReaderFunctions) {
  // A value no call here should produce: if it is still 77 after the failed call, the output was
  // not touched.
  uint8_t type = 77;
  EXPECT_EQ(Uid(), "status 8");
  EXPECT_EQ(Type(type), tolvane::NO_CARD);
  EXPECT_EQ(type, 77);
  {
    vcard::VirtualCard tag = Tag();
    const CardInField in_field(tag);
    EXPECT_EQ(Uid(), "04A10BFF112233 sak 00");
  }
  {
    vcard::VirtualCard classic = Classic();
    const CardInField in_field(classic);
    EXPECT_EQ(Uid(), "B5614E90 sak 08");
  }
  // Leaving each inner scope took its card out, so the field is empty again.
  EXPECT_EQ(Uid(), "status 8");
  uint8_t sak = 0;
  uint8_t uid[10] = {};
  uint8_t length = 0;
  // Answers from what the library remembers: the classic card, seen last, although the field is
  // empty and the Uid call just above failed.
  EXPECT_EQ(Lib().Get<CardIdFn>("GetLastCardIdEx")(&sak, uid, &length), 0);
  EXPECT_EQ(sim::ToHex(uid, length), "B5614E90");
  // vpcd's reader has no light or buzzer command; the key stays with the library.
  EXPECT_EQ(Lib().Get<SignalFn>("ReaderUISignal")(1, 1), tolvane::COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(Lib().Get<KeyWriteFn>("ReaderKeyWrite")(kKeyFF, 2), 0);
  EXPECT_EQ(Lib().Get<OpenFn>("ReaderClose")(), 0);
  // A closed reader reports a different status from an open one with an empty field, which gave 8
  // above.
  EXPECT_EQ(Uid(), "status 85");
  // Opened again so that TearDown has an open reader to close.
  EXPECT_EQ(Lib().Get<OpenFn>("ReaderOpen")(), 0);
}

TEST_F(PcscdTest, TagsSwappedWhileConnectedRemovedMidReadAndWithoutFastRead) {
  const auto read = Lib().Get<ReadFn>("BlockRead_PK");
  uint8_t out[16] = {};
  vcard::VirtualCard first = Tag();
  first.card().SetUnit(4, {0xAA, 0xAA, 0xAA, 0xAA});
  vcard::VirtualCard second(
      {sim::CardKind::kNtag213, {0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x00});
  second.card().SetUnit(4, {0xBB, 0xBB, 0xBB, 0xBB});
  second.SetFastRead(false);
  {
    const CardInField in_field(first);
    EXPECT_EQ(Uid(), "04A10BFF112233 sak 00");
    ASSERT_EQ(read(out, 4, 0, kKeyFF), 0);
    EXPECT_EQ(sim::ToHex(out, 4), "AAAAAAAA");
  }
  {
    const CardInField in_field(second);
    ASSERT_EQ(read(out, 4, 0, kKeyFF), 0) << "read page by page, nothing of the first tag";
    EXPECT_EQ(sim::ToHex(out, 4), "BBBBBBBB");
    EXPECT_EQ(Uid(), "04010203040506 sak 00");
  }
  std::optional<CardInField> in_field(std::in_place, first);
  ASSERT_EQ(read(out, 0, 0, kKeyFF), 0);
  in_field.reset();
  EXPECT_EQ(read(out, 4, 0, kKeyFF), tolvane::NO_CARD);
  in_field.emplace(first);
  ASSERT_EQ(read(out, 4, 0, kKeyFF), 0);
  EXPECT_EQ(sim::ToHex(out, 4), "AAAAAAAA");
}

// The field's watcher wakes at each change of the field; ReaderClose stops it at once, even when
// it comes as the watcher wakes, between two of its waits.
TEST_F(PcscdTest, CloseAsTheFieldChangesNeverWaits) {
  vcard::VirtualCard card = Classic();
  const auto open = Lib().Get<OpenFn>("ReaderOpen");
  const auto close = Lib().Get<OpenFn>("ReaderClose");
  for (int i = 0; i < 20; ++i) {
    { const CardInField in_field(card); }  // back once pcscd sees the field empty again
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(close(), 0);
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "close " << i;
    ASSERT_EQ(open(), 0);
  }
}

TEST_F(PcscdTest, RoundTripTimes) {
  vcard::VirtualCard card = Classic();
  const CardInField in_field(card);
  const auto read = Lib().Get<ReadFn>("BlockRead_PK");
  constexpr int kRounds = 200;
  uint8_t out[16];
  const auto start = std::chrono::steady_clock::now();
  // ASSERT stops at the first failed read, so the average never mixes in failed calls. SetUp has
  // already loaded the library and opened the reader, which keeps that cost out of the figure.
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(read(out, 4, 0x60, kKeyFF), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  // Total time over rounds: 1.5 s for 200 calls would give 7500 us. No limit is checked, so a slow
  // machine does not fail the test.
  const double micros = std::chrono::duration<double, std::micro>(took).count() / kRounds;
  // Connect, status, load key, authenticate, read, disconnect: one BlockRead_PK.
  std::cout << "BlockRead_PK through pcscd and vpcd: " << micros << " us a call\n";
  RecordProperty("block_read_us", std::to_string(micros));
}

}  // namespace
}  // namespace pcsc::test
