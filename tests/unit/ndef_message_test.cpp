// The message check and the TLV walk, encoding and write order, as tables of byte strings.
#include "service/ndef/ndef_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndef_test_records.h"
#include "service/ndef/tlv.h"

namespace vyk::ndef {
namespace {

using test::Bytes;
using test::MessageOfSize;
using test::UrlMessage;
using test::WellKnown;

// The parts are joined as they are, with no flag bits adjusted, so the callers pick headers that
// make or break the sequence. Three records form one message when the first carries 0x80 (MB), the
// last 0x40 (ME) and the middle one neither.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// In a record's first byte 0x80 is MB, 0x40 ME, 0x20 CF (more chunks follow), 0x10 SR (one-byte
// payload length), 0x08 IL (an ID length is present), and the low three bits are the TNF. The
// chunked case reads 0xB2 as MB, CF, SR and TNF 2, then 0x56 as ME, SR and TNF 6, the closing
// chunk. Sizes 259 and 263 give payloads of 255 and 256 bytes, the two sides of the switch to a
// four-byte length.
TEST(NdefMessageTest, AcceptsWellFormedMessages) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"one URL record", UrlMessage("example.com")},
      {"a long record", MessageOfSize(700)},
      {"the longest short record", MessageOfSize(259)},
      {"the shortest long record", MessageOfSize(263)},
      {"three records", Concat({WellKnown(0x80, "T", {0x02, 'e', 'n', 'a'}),
                                WellKnown(0x00, "U", {0x00, 'x'}), WellKnown(0x40, "T", {0x00})})},
      {"an empty record", {0xD0, 0x00, 0x00}},
      {"an ID", {0xD9, 0x01, 0x01, 0x02, 'U', 'i', 'd', 0x00}},
      {"unknown type, no type", {0xD5, 0x00, 0x02, 0xAA, 0xBB}},
      {"a chunked record", {0xB2, 0x01, 0x01, 'a', 0x11, 0x56, 0x00, 0x01, 0x22}},
      {"a MIME record", Concat({{0xD2, 0x0A, 0x02},
                                Bytes{'t', 'e', 'x', 't', '/', 'p', 'l', 'a', 'i', 'n'},
                                {'h', 'i'}})},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsWellFormedMessage(c.bytes.data(), c.bytes.size())) << c.what;
  }
}

// Each row breaks one rule and keeps the rest plausible, so a refusal points at that rule. In the
// 4 GiB row the seven header and type bytes plus 0xFFFFFFFF would wrap to 6 in 32-bit arithmetic
// and seem to fit the seven bytes given, so the length has to be compared without such a sum.
TEST(NdefMessageTest, RefusesBrokenFlagsAndLengths) {
  // The record is 16 bytes: four of header and type, then a payload of 12, the prefix code and 11
  // characters. The extra byte lies outside it, and bytes left over after ME make the whole input
  // malformed.
  Bytes one_over = UrlMessage("example.com");
  one_over.push_back(0x00);
  // The header still announces 12 payload bytes while 11 remain.
  Bytes short_by_one = UrlMessage("example.com");
  short_by_one.pop_back();
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"a header alone", {0xD1}},
      {"no MB", {0x51, 0x01, 0x01, 'U', 0x00}},
      {"no ME", {0x91, 0x01, 0x01, 'U', 0x00}},
      {"MB on the second record", Concat({WellKnown(0x80, "U", {0}), WellKnown(0xC0, "U", {0})})},
      {"ME on the first of two", Concat({WellKnown(0xC0, "U", {0}), WellKnown(0x40, "U", {0})})},
      {"a byte after ME", one_over},
      {"payload short by one", short_by_one},
      {"a long length past the end", {0xC1, 0x01, 0x00, 0x00, 0x01, 0x00, 'U'}},
      {"a length of 4 GiB", {0xC1, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'U'}},
      {"an ID length past the end", {0xD9, 0x01, 0x01, 0x09, 'U', 0x00}},
      {"TNF 7", {0xD7, 0x00, 0x00}},
      {"an empty record with a payload", {0xD0, 0x00, 0x01, 0x00}},
      {"an empty record with a type", {0xD0, 0x01, 0x00, 'U'}},
      {"unknown with a type", {0xD5, 0x01, 0x00, 'U'}},
      {"unchanged first", {0xD6, 0x00, 0x00}},
      {"a chunk ended by ME with CF", {0xF2, 0x01, 0x01, 'a', 0x11}},
      {"a chunk continued by a typed record", {0xB2, 0x01, 0x01, 'a', 0x11, 0x51, 0x01, 0x00, 'U'}},
      {"a middle chunk with an ID", {0xB2, 0x01, 0x01, 'a', 0x11, 0x5E, 0x00, 0x00, 0x01, 0x07}},
  };
  // For the empty row data() may be null, so the size must be looked at before the first byte is
  // read.
  for (const auto& c : cases) {
    EXPECT_FALSE(IsWellFormedMessage(c.bytes.data(), c.bytes.size())) << c.what;
  }
}

// The bytes in `area` are only a prefix of a tag area of `area_size` bytes. A TLV is judged by its
// header against the whole size, so its value need not have been read: with 16 bytes, length 14
// ends at 2 + 14 = 16 and is found, while 15 would end at 17 and is malformed. When no NDEF TLV
// exists, `place` is the offset behind the last TLV that is not NULL, 5 after a lock TLV of 2 + 3
// bytes and 0 in a blank area.
TEST(TlvWalkTest, FindsTheNdefTlvPastOtherTlvs) {
  const struct {
    const char* what;
    Bytes area;
    std::size_t area_size;
    TlvOutcome outcome;
    std::size_t place, value_offset, length;
  } cases[] = {
      {"a factory NTAG", {0x03, 0x00, 0xFE}, 144, TlvOutcome::kFound, 0, 2, 0},
      {"a one-byte length", {0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}, 48, TlvOutcome::kFound, 0, 2, 3},
      {"a three-byte length", {0x03, 0xFF, 0x01, 0x00}, 300, TlvOutcome::kFound, 0, 4, 256},
      {"NULLs first", {0x00, 0x00, 0x03, 0x01, 0xAA}, 16, TlvOutcome::kFound, 2, 4, 1},
      {"Lock and Memory Control first",
       {0x01, 0x03, 0xA0, 0x10, 0x44, 0x02, 0x03, 0xB0, 0x02, 0x02, 0x03, 0x00},
       144,
       TlvOutcome::kFound,
       10,
       12,
       0},
      {"a proprietary TLV, 3-byte length",
       {0xFD, 0xFF, 0x00, 0x02, 0x11, 0x22, 0x03, 0x00},
       16,
       TlvOutcome::kFound,
       6,
       8,
       0},
      {"blank", Bytes(48, 0x00), 48, TlvOutcome::kAbsent, 0, 0, 0},
      {"a terminator", {0xFE, 0x03, 0x00}, 48, TlvOutcome::kAbsent, 0, 0, 0},
      {"a lock TLV, then nothing",
       {0x01, 0x03, 0xA0, 0x10, 0x44, 0x00, 0xFE},
       48,
       TlvOutcome::kAbsent,
       5,
       0,
       0},
      {"a length one past the area", {0x03, 0x0F}, 16, TlvOutcome::kMalformed, 0, 0, 0},
      {"a length that exactly fits", {0x03, 0x0E}, 16, TlvOutcome::kFound, 0, 2, 14},
      {"a length header cut by the area's end",
       {0x00, 0x00, 0x00, 0x03},
       4,
       TlvOutcome::kMalformed,
       0,
       0,
       0},
      {"a 3-byte length cut by the area's end",
       {0x00, 0x03, 0xFF, 0x00},
       4,
       TlvOutcome::kMalformed,
       0,
       0,
       0},
      {"a skipped TLV past the area", {0x01, 0x20}, 16, TlvOutcome::kMalformed, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const TlvWalk walk = WalkTlvs(c.area.data(), c.area.size(), c.area_size);
    EXPECT_EQ(walk.outcome, c.outcome) << c.what;
    // A malformed area has no usable offsets, and the zeros in those rows are only fillers.
    if (walk.outcome == TlvOutcome::kMalformed) continue;
    EXPECT_EQ(walk.place, c.place) << c.what;
    // An absent TLV still has a place, but neither a value nor a length to compare.
    if (walk.outcome != TlvOutcome::kFound) continue;
    EXPECT_EQ(walk.value_offset, c.value_offset) << c.what;
    EXPECT_EQ(walk.length, c.length) << c.what;
  }
}

// Starting with nothing, each answer is the total number of bytes wanted from the area's start,
// not an increment. After three bytes the lock TLV's length of 2 is known, so the next tag is at
// offset 5 and six bytes are needed. The 0xFF at offset 6 then announces two more length bytes,
// which makes nine.
TEST(TlvWalkTest, AsksForExactlyTheBytesItNeeds) {
  const Bytes area = {0x00, 0x01, 0x02, 0xAA, 0xBB, 0x03, 0xFF, 0x01, 0x00};
  const std::size_t needs[] = {1, 2, 3, 6, 7, 9};
  std::size_t given = 0;
  for (const std::size_t need : needs) {
    const TlvWalk walk = WalkTlvs(area.data(), given, 512);
    // This must stop the test on failure, because the next round depends on `need`, which has a
    // meaning only for this outcome.
    ASSERT_EQ(walk.outcome, TlvOutcome::kNeedMore) << given;
    EXPECT_EQ(walk.need, need);
    given = walk.need;
  }
  // The value would run from offset 9 to 265, inside the 512-byte area, and none of it has to be
  // supplied.
  EXPECT_EQ(WalkTlvs(area.data(), given, 512).outcome, TlvOutcome::kFound);
}

// The terminator is written only if a byte is left for it, and its absence is no failure: 10
// message bytes and a 2-byte header take 12, so room 13 or more adds it, room 12 omits it and room
// 11 refuses. From 255 message bytes on the header takes 4, so 868 is the most that fits in 872.
TEST(EncodeNdefTlvTest, LengthFormsTerminatorAndFit) {
  const struct {
    std::size_t message, room;
    std::size_t tlv;  // 0: does not fit
    bool terminator;
  } cases[] = {
      {10, 48, 13, true},     {10, 12, 12, false},    {10, 11, 0, false},
      {254, 256, 256, false}, {255, 259, 259, false}, {255, 260, 260, true},
      {255, 258, 0, false},   {868, 872, 872, false}, {869, 872, 0, false},
  };
  for (const auto& c : cases) {
    const Bytes message = MessageOfSize(c.message);
    const auto tlv = EncodeNdefTlv(message, c.room);
    if (c.tlv == 0) {
      EXPECT_FALSE(tlv) << c.message << " in " << c.room;
      continue;
    }
    ASSERT_TRUE(tlv) << c.message << " in " << c.room;
    EXPECT_EQ(tlv->size(), c.tlv) << c.message << " in " << c.room;
    // Without a terminator the last byte belongs to the message, and MessageOfSize ends these in
    // 'x', so the two cannot be confused.
    EXPECT_EQ(tlv->back() == kTlvTerminator, c.terminator) << c.message << " in " << c.room;
    // A length byte of 0xFF announces the three-byte form, which leaves 254 as the longest length
    // one byte can hold.
    const std::size_t header = c.message < 255 ? 2 : 4;
    EXPECT_EQ(Bytes(tlv->begin() + static_cast<std::ptrdiff_t>(header),
                    tlv->begin() + static_cast<std::ptrdiff_t>(header + c.message)),
              message);
  }
  // The room is larger than any length two bytes can count, so the refusal comes from the length
  // limit and not from the fit.
  EXPECT_FALSE(EncodeNdefTlv(Bytes(kMaxTlvLength + 1, 0), 100000));
}

// Applies the writes in order, stopping after `done`, to a copy of `area`.
Bytes AfterWrites(Bytes area, const std::vector<UnitWrite>& writes, std::size_t done,
                  std::size_t unit_size) {
  // `done` must not exceed the number of writes. A write replaces its unit at byte offset unit *
  // unit_size, and since `area` is a copy, the caller can start again from the same old content
  // for the next prefix.
  for (std::size_t i = 0; i < done; ++i) {
    std::copy(writes[i].bytes.begin(), writes[i].bytes.end(),
              area.begin() + static_cast<std::ptrdiff_t>(writes[i].unit * unit_size));
  }
  return area;
}

Bytes MessageIn(const Bytes& area) {
  const TlvWalk walk = WalkTlvs(area.data(), area.size(), area.size());
  // One byte, 0xEE, stands for a malformed area. It equals neither test message and is not empty,
  // so the caller's check fails on it.
  if (walk.outcome == TlvOutcome::kMalformed) return {0xEE};
  // An absent TLV gives the same empty result as a found one of length 0, since both read as no
  // message.
  if (walk.outcome != TlvOutcome::kFound) return {};
  const auto begin = area.begin() + static_cast<std::ptrdiff_t>(walk.value_offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(walk.length));
}

// Wherever the writes stop, the area holds the old message, none, or the new one: for both unit
// sizes, every place of the TLV in its unit, and a change of length form either way.
TEST(PlanSafeWriteTest, EveryPrefixReadsAsOldEmptyOrNew) {
  // Places 0 to 19 cover each offset within a 16-byte unit and go on into the second unit, where
  // the first write is no longer unit 0.
  for (const std::size_t unit : {std::size_t{4}, std::size_t{16}}) {
    for (std::size_t place = 0; place < 20; ++place) {
      for (const auto& [old_size, new_size] :
           {std::pair<std::size_t, std::size_t>{20, 40}, {40, 20}, {300, 20}, {20, 300}}) {
        const std::size_t area_size = 400;
        Bytes area(area_size, 0);  // NULL TLVs before `place`
        const Bytes old_message = MessageOfSize(old_size);
        const Bytes new_message = MessageOfSize(new_size);
        // Dereferencing is fine because the largest case fits: 4 + 300 + 1 bytes at place 19 end
        // at 324 of 400.
        const Bytes old_tlv = *EncodeNdefTlv(old_message, area_size - place);
        std::copy(old_tlv.begin(), old_tlv.end(),
                  area.begin() + static_cast<std::ptrdiff_t>(place));
        const Bytes new_tlv = *EncodeNdefTlv(new_message, area_size - place);
        const std::vector<UnitWrite> writes = PlanSafeWrite(area, place, new_tlv, unit);
        // The TLV's units and one more write for the length.
        const std::size_t units = (place + new_tlv.size() - 1) / unit - place / unit + 1;
        // With unit 4, place 3 and a new message of 20 bytes, the TLV is 23 bytes long and its
        // last byte is at 25. It touches units 0 to 6, so 7 units and 8 writes.
        EXPECT_EQ(writes.size(), units + 1);
        // Both ends are included: zero writes is the untouched area, writes.size() the finished
        // one.
        for (std::size_t done = 0; done <= writes.size(); ++done) {
          const Bytes seen = MessageIn(AfterWrites(area, writes, done, unit));
          EXPECT_TRUE(seen.empty() || seen == old_message || seen == new_message)
              << "unit " << unit << " place " << place << " " << old_size << "->" << new_size
              << " after " << done << " writes";
          // The two end states are pinned because the check above would also accept a plan that
          // leaves the old message in place or merely empties the area.
          if (done == 0) {
            EXPECT_EQ(seen, old_message);
          }
          if (done == writes.size()) {
            EXPECT_EQ(seen, new_message);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vyk::ndef
