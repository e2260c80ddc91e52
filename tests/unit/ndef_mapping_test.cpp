// The tag and Classic card mappings over fake cards that count every read and write: round trips,
// exact fit and one byte over, refusals that write nothing, and a card pulled away mid-write.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ndef_test_records.h"
#include "service/ndef/classic_mapping.h"
#include "service/ndef/ndef_card.h"
#include "service/ndef/ndef_message.h"

namespace vyk::ndef {
namespace {

using test::Bytes;
using test::MessageOfSize;
using test::UrlMessage;

constexpr Status kNoCard = tolvane::NO_CARD;

// Memory in units of 4 (tags) or 16 (Classic) bytes. A write after `writes_left` runs out answers
// NO_CARD and changes nothing, as a card pulled from the field.
class FakeCard : public BlockAccess {
 public:
  // Starts as all zeros, with no sector keys set.
  FakeCard(std::size_t units, std::size_t unit_size)
      : memory(units * unit_size, 0), unit_size_(unit_size) {}

  Status Read(std::int32_t address, std::int32_t auth_mode, const Key& key, Block& out) override {
    ++reads;
    if (const Status status = Check(address, auth_mode, key, false); status != kOk) {
      return status;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = memory[(static_cast<std::size_t>(address) * unit_size_ + i) % memory.size()];
    }
    return kOk;
  }
  Status Write(std::int32_t address, std::int32_t auth_mode, const Key& key,
               const Block& data) override {
    if (writes_left == 0) return kNoCard;
    --writes_left;
    if (const Status status = Check(address, auth_mode, key, true); status != kOk) {
      return status;
    }
    ++writes;
    written.push_back(address);
    const auto at = memory.begin() + address * static_cast<std::ptrdiff_t>(unit_size_);
    if (unit_size_ == 4 && address <= 3) {  // lock bytes and capability container: OTP
      for (std::size_t i = 0; i < 4; ++i) at[static_cast<std::ptrdiff_t>(i)] |= data[i];
    } else {
      std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(unit_size_), at);
    }
    return kOk;
  }

  // Sets up memory directly, past the checks and the counters. The bytes may run over several
  // units.
  void Put(std::size_t unit, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(),
              memory.begin() + static_cast<std::ptrdiff_t>(unit * unit_size_));
  }
  // Classic: the trailer of each sector holds key A and key B; reads need key A or B, writes B.
  void SetSectorKeys(int trailer, const Key& a, const Key& b) {
    // A trailer is 16 bytes: 6 of key A, 4 of access bits and 6 of key B.
    Bytes t(a.begin(), a.end());
    t.insert(t.end(), {0x7F, 0x07, 0x88, 0x40});
    t.insert(t.end(), b.begin(), b.end());
    Put(static_cast<std::size_t>(trailer), t);
    // Check looks at this map and not at the memory, so both have to be set together.
    trailers_[trailer] = {a, b};
  }

  Bytes memory;
  int reads = 0;
  int writes = 0;
  // High enough by default that no test runs out unless it lowers the number.
  std::size_t writes_left = 1000000;
  std::vector<std::int32_t> written;

 private:
  Status Check(std::int32_t address, std::int32_t auth_mode, const Key& key, bool write) {
    if (address < 0 || static_cast<std::size_t>(address) * unit_size_ >= memory.size()) {
      return tolvane::MAX_ADDRESS_EXCEEDED;
    }
    if (unit_size_ != 16) return kOk;
    const int trailer = address < 128 ? address / 4 * 4 + 3 : address / 16 * 16 + 15;
    const auto found = trailers_.find(trailer);
    const Key a =
        found == trailers_.end() ? Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} : found->second.first;
    const Key b = found == trailers_.end() ? a : found->second.second;
    const bool ok =
        (auth_mode == kAuthKeyA && key == a && !write) || (auth_mode == kAuthKeyB && key == b);
    return ok ? kOk : kAuthError;
  }

  std::size_t unit_size_;
  std::map<int, std::pair<Key, Key>> trailers_;
};

struct TagKind {
  const char* name;
  std::uint8_t type;
  std::size_t pages;
  Bytes cc;  // as shipped
  // Bytes available for TLVs, from page 4 on. Where a container is shipped, its third byte times 8
  // gives the same number: 0x12 is 18, and 18 * 8 = 144. The blank kinds have no container to
  // derive it from.
  std::size_t area;
};

// Some tests pick entries by index, so a new kind belongs at the end.
const TagKind kTags[] = {
    {"ntag213", kNtag213, 45, {0xE1, 0x10, 0x12, 0x00}, 144},
    {"ntag215", kNtag215, 135, {0xE1, 0x10, 0x3E, 0x00}, 496},
    {"ntag216", kNtag216, 231, {0xE1, 0x10, 0x6D, 0x00}, 872},
    {"ul11", kUl11, 20, {0, 0, 0, 0}, 48},
    {"ul21", kUl21, 41, {0, 0, 0, 0}, 128},
};

FakeCard NewTag(const TagKind& kind) {
  FakeCard tag(kind.pages, 4);
  tag.Put(3, kind.cc);
  // Tags with a container start with an empty NDEF TLV and a terminator; the others stay blank, so
  // that the first write has to format them.
  if (kind.cc[0] != 0) tag.Put(4, {0x03, 0x00, 0xFE, 0x00});
  return tag;
}

// Rounds up to whole pages: 23 bytes take 26 / 4 = 6.
std::size_t Pages(std::size_t bytes) { return (bytes + 3) / 4; }

// Checks the content and also the number of calls, so a change that reads or writes pages
// needlessly fails even though the message survives.
TEST(Type2MappingTest, RoundTripsWithFewCallsOnEveryKind) {
  for (const TagKind& kind : kTags) {
    // Short, long (3-byte TLV length where the tag holds it), exact fit.
    std::vector<std::size_t> sizes = {20, kind.area - (kind.area - 2 < 255 ? 2 : 4)};
    if (kind.area > 110) sizes.push_back(100);
    if (kind.area > 310) sizes.push_back(300);
    for (const std::size_t size : sizes) {
      FakeCard tag = NewTag(kind);
      // A blank tag is refused for reading until a write has formatted it.
      EXPECT_EQ(ReadMessage(tag, kind.type, {}).status,
                kind.cc[0] != 0 ? kOk : kUnsupportedCardType)
          << kind.name;
      const Bytes message = MessageOfSize(size);
      tag.writes = 0;
      ASSERT_EQ(WriteMessage(tag, kind.type, {}, message), kOk) << kind.name << " " << size;
      // Type and length take 2 bytes, or 4 from size 255 on, and the terminator is written only
      // where a byte is left for it. A message of 142 on a 144-byte area gives 2 + 142 = 144
      // without one; a message of 20 gives 23.
      const std::size_t tlv =
          (size < 255 ? 2 : 4) + size + (size + (size < 255 ? 2 : 4) < kind.area);
      const int formatted = kind.cc[0] == 0 ? 1 : 0;
      // One write more than the pages of the TLV, and another for the capability container if the
      // tag was blank. For 20 bytes that is 6 + 1 = 7 writes, or 8 on a blank tag.
      EXPECT_EQ(tag.writes, static_cast<int>(Pages(tlv)) + 1 + formatted)
          << kind.name << " " << size;
      tag.reads = 0;
      const ReadResult read = ReadMessage(tag, kind.type, {});
      EXPECT_EQ(read.status, kOk);
      EXPECT_EQ(read.message, message) << kind.name << " " << size;
      // The capability container and 12 bytes, then 16 bytes a read.
      const std::size_t needed = 4 + (size < 255 ? 2 : 4) + size;
      EXPECT_LE(tag.reads, static_cast<int>((needed + 15) / 16) + 1) << kind.name << " " << size;
    }
  }
}

// Every reason to refuse has to be found before the first write, so that a refused call leaves the
// tag as it was. In the first case 143 + 2 is 145, one more than the 144 bytes there are.
TEST(Type2MappingTest, RefusalsWriteNothing) {
  const TagKind& ntag = kTags[0];
  const struct {
    const char* what;
    // Changes the fresh tag before the write. The lambdas capture nothing, which is what lets them
    // convert to a plain function pointer.
    void (*prepare)(FakeCard&);
    Bytes message;
    std::int32_t status;
  } cases[] = {
      {"one byte over", [](FakeCard&) {}, MessageOfSize(143), kMaxSizeExceeded},
      {"not a message", [](FakeCard&) {}, Bytes{0xD1, 0x01}, kParametersError},
      {"read-only capability container",
       [](FakeCard& t) {
         t.Put(3, {0xE1, 0x10, 0x12, 0x0F});
       },
       UrlMessage("a.example"), kWritingError},
      {"no capability container",
       [](FakeCard& t) {
         t.Put(3, {0, 0, 0, 0});
       },
       UrlMessage("a.example"), kUnsupportedCardType},
      {"version 2",
       [](FakeCard& t) {
         t.Put(3, {0xE1, 0x20, 0x12, 0x00});
       },
       UrlMessage("a.example"), kUnsupportedCardType},
      {"page 4 statically locked",
       [](FakeCard& t) {
         t.Put(2, {0, 0x48, 0x10, 0x00});
       },
       UrlMessage("a.example"), kWritingError},
      {"pages 16-17 dynamically locked",
       [](FakeCard& t) {
         t.Put(40, {0x01, 0, 0, 0});
       },
       MessageOfSize(60), kWritingError},
      {"a TLV length past the area",
       [](FakeCard& t) {
         t.Put(4, {0x03, 0xFF, 0x01, 0x00});
       },
       UrlMessage("a.example"), kReadingError},
  };
  for (const auto& c : cases) {
    FakeCard tag = NewTag(ntag);
    c.prepare(tag);
    // Taken after the preparation, so that the comparison covers the call under test alone.
    const Bytes before = tag.memory;
    EXPECT_EQ(WriteMessage(tag, ntag.type, {}, c.message), c.status) << c.what;
    EXPECT_EQ(tag.writes, 0) << c.what;
    EXPECT_EQ(tag.memory, before) << c.what;
  }
}

// A TLV in front of the message describes the tag itself and must survive a write.
TEST(Type2MappingTest, KeepsControlTlvsAndWritesAfterThem) {
  FakeCard tag = NewTag(kTags[0]);
  tag.Put(4, {0x01, 0x03, 0xA0, 0x10});
  // The first TLV is 5 bytes long and ends with the 0x44 here. An empty NDEF TLV and the
  // terminator follow.
  tag.Put(5, {0x44, 0x03, 0x00, 0xFE});
  const Bytes message = UrlMessage("example.org/a/long/path");
  ASSERT_EQ(WriteMessage(tag, kNtag213, {}, message), kOk);
  EXPECT_EQ(Bytes(tag.memory.begin() + 16, tag.memory.begin() + 21),
            (Bytes{0x01, 0x03, 0xA0, 0x10, 0x44}));
  // The data starts at byte 16, so behind the 5 bytes the NDEF TLV must start at 21.
  EXPECT_EQ(tag.memory[21], 0x03);
  EXPECT_EQ(ReadMessage(tag, kNtag213, {}).message, message);
  // Exactly the room left after the Lock Control TLV: 144 - 5 - 2.
  EXPECT_EQ(WriteMessage(tag, kNtag213, {}, MessageOfSize(137)), kOk);
  EXPECT_EQ(WriteMessage(tag, kNtag213, {}, MessageOfSize(138)), kMaxSizeExceeded);
  // The refused 138 bytes must not have damaged the message written just before.
  EXPECT_EQ(ReadMessage(tag, kNtag213, {}).message, MessageOfSize(137));
}

// No NDEF TLV at all, or an empty one, is a success with an empty message. A TLV whose content is
// not a message is an error, as is one that overruns: 0x008F is 143, and with 4 bytes of type and
// length that makes 147 of 144. In no case may part of the data come back.
TEST(Type2MappingTest, ReadAnswersEmptyOrRefuses) {
  const struct {
    const char* what;
    Bytes page4;
    std::int32_t status;
  } cases[] = {
      {"factory", {0x03, 0x00, 0xFE, 0x00}, kOk},
      {"terminator only", {0xFE, 0x00, 0x00, 0x00}, kOk},
      {"all NULL", {0x00, 0x00, 0x00, 0x00}, kOk},
      {"a message that is not one", {0x03, 0x02, 0xD1, 0x01}, kReadingError},
      {"a length past the area", {0x03, 0xFF, 0x00, 0x8F}, kReadingError},
  };
  for (const auto& c : cases) {
    FakeCard tag = NewTag(kTags[0]);
    tag.Put(4, c.page4);
    const ReadResult read = ReadMessage(tag, kNtag213, {});
    EXPECT_EQ(read.status, c.status) << c.what;
    EXPECT_TRUE(read.message.empty()) << c.what;
  }
}

TEST(Type2MappingTest, LockSetsCapabilityContainerThenLockBits) {
  FakeCard tag = NewTag(kTags[0]);
  ASSERT_EQ(LockTag(tag, kNtag213, {}), kOk);
  // Pins the order of the writes as well as the pages: the container in page 3, the dynamic lock
  // bytes in page 40, and the static ones in page 2 last.
  EXPECT_EQ(tag.written, (std::vector<std::int32_t>{3, 40, 2}));
  // Byte 15 is the last one of page 3, where 0x0F marks the tag as read-only.
  EXPECT_EQ(tag.memory[15], 0x0F);
  EXPECT_EQ(WriteMessage(tag, kNtag213, {}, UrlMessage("x.example")), kWritingError);
  FakeCard ul11 = NewTag(kTags[3]);
  EXPECT_EQ(LockTag(ul11, kUl11, {}), kUnsupportedCardType);  // blank: nothing to lock
  EXPECT_EQ(ul11.writes, 0);
}

// Repeats the same overwrite with 0, 1, 2 and more writes allowed, so the card is pulled at every
// possible point. A reader must then find the old message or none, never a mixture or an error.
TEST(Type2MappingTest, PulledMidWriteReadsAsBeforeOrEmpty) {
  for (const TagKind& kind : {kTags[0], kTags[2], kTags[4]}) {
    const Bytes old_message = MessageOfSize(40);
    // The larger tags get 400 bytes, which changes the length field from the short form to the
    // long one during the overwrite.
    const Bytes new_message = MessageOfSize(kind.area > 300 ? 400 : 90);
    for (std::size_t cut = 0;; ++cut) {
      FakeCard tag = NewTag(kind);
      ASSERT_EQ(WriteMessage(tag, kind.type, {}, old_message), kOk);
      // Set after the old message is in place, so the limit applies to the second write alone.
      tag.writes_left = cut;
      const std::int32_t status = WriteMessage(tag, kind.type, {}, new_message);
      const ReadResult read = ReadMessage(tag, kind.type, {});
      ASSERT_EQ(read.status, kOk) << kind.name << " cut after " << cut;
      // The first cut that leaves enough writes ends the loop.
      if (status == kOk) {
        EXPECT_EQ(read.message, new_message);
        break;
      }
      EXPECT_EQ(status, kNoCard);
      EXPECT_TRUE(read.message.empty() || read.message == old_message)
          << kind.name << " cut after " << cut;
    }
  }
}

// A Classic card formatted as NFC Forum formatters leave it: MAD in sector 0 (and 16), NDEF
// sectors with the NFC public key A and key B FF..FF.
FakeCard FormattedClassic(bool four_k, int ndef_sectors) {
  FakeCard card(four_k ? 256 : 64, 16);
  const Key mad_a = kMadKeyA;
  const Key nfc_a = kNfcKeyA;
  const Key b = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Blocks 1 and 2 in one piece: the CRC, an info byte, then 2 bytes for each of the sectors 1 to
  // 15. The entry of sector s is at 2 * s, so that of sector 1 is in bytes 2 and 3.
  Bytes mad1(32, 0);
  mad1[1] = 0x01;
  for (int s = 1; s <= std::min(ndef_sectors, 15); ++s) {
    mad1[static_cast<std::size_t>(2 * s)] = 0x03;
    mad1[static_cast<std::size_t>(2 * s + 1)] = 0xE1;
  }
  // Computed last, as it covers the 31 bytes behind it.
  mad1[0] = MadCrc(mad1.data() + 1, 31);
  card.Put(1, Bytes(mad1.begin(), mad1.begin() + 16));
  card.Put(2, Bytes(mad1.begin() + 16, mad1.end()));
  card.SetSectorKeys(3, mad_a, b);
  if (four_k) {
    // The second directory fills blocks 64 to 66 and describes sectors 17 to 39.
    Bytes mad2(48, 0);
    mad2[1] = 0x01;
    // Sector 16 holds this directory and no data, hence the + 1: 38 NDEF sectors are 1 to 15 and
    // 17 to 39. Entries count from sector 16, so that of sector 17 is in bytes 2 and 3.
    for (int s = 17; s <= ndef_sectors + 1; ++s) {
      mad2[static_cast<std::size_t>(2 * (s - 16))] = 0x03;
      mad2[static_cast<std::size_t>(2 * (s - 16) + 1)] = 0xE1;
    }
    mad2[0] = MadCrc(mad2.data() + 1, 47);
    for (int i = 0; i < 3; ++i) {
      card.Put(static_cast<std::size_t>(64 + i),
               Bytes(mad2.begin() + 16 * i, mad2.begin() + 16 * (i + 1)));
    }
    card.SetSectorKeys(67, mad_a, b);
  }
  for (int s = 1; s < (four_k ? 40 : 16); ++s) {
    // Sector 16 already has the directory key from above. Sector 1 ends in block 7 and sector 32
    // in block 143.
    if (s != 16) card.SetSectorKeys(s < 32 ? s * 4 + 3 : 128 + (s - 32) * 16 + 15, nfc_a, b);
  }
  // An empty message and a terminator in the first data block of sector 1.
  card.Put(4, {0x03, 0x00, 0xFE});
  return card;
}

// FormattedClassic computes its CRC with the code under test, so a wrong MadCrc could agree with
// itself there. This one compares with a fixed value.
TEST(ClassicMappingTest, MadCrcOfAFullyNdefCard) {
  // Block 1 of a 1K card whose sectors 1-15 all hold NDEF, as formatters write it.
  Bytes mad1 = {0x14, 0x01};
  for (int s = 1; s <= 15; ++s) mad1.insert(mad1.end(), {0x03, 0xE1});
  EXPECT_EQ(MadCrc(mad1.data() + 1, 31), 0x14);
}

// The sizes include exact fits: 15 sectors of 48 data bytes hold 720, and the long form takes 4 of
// them; a single sector holds 48, less 2 for the short form.
TEST(ClassicMappingTest, RoundTripsOn1KAnd4K) {
  const struct {
    bool four_k;
    int sectors;
    std::size_t size;
  } cases[] = {
      {false, 15, 30}, {false, 15, 300}, {false, 15, 720 - 4}, {false, 1, 48 - 2},
      {true, 15, 700}, {true, 38, 1400}, {true, 38, 3000},
  };
  for (const auto& c : cases) {
    FakeCard card = FormattedClassic(c.four_k, c.sectors);
    EXPECT_TRUE(ReadMessage(card, c.four_k ? kClassic4K : kClassic1K, {}).message.empty());
    const Bytes message = MessageOfSize(c.size);
    card.writes = 0;
    ASSERT_EQ(WriteMessage(card, c.four_k ? kClassic4K : kClassic1K, {}, message), kOk) << c.size;
    // Counts a terminator even where there is no room for one, which is why the checks are upper
    // limits. For 30 bytes it gives 33, so 3 blocks and one extra write.
    const std::size_t tlv = (c.size < 255 ? 2 : 4) + c.size + 1;
    EXPECT_LE(card.writes, static_cast<int>((tlv + 15) / 16) + 1) << c.size;
    card.reads = 0;
    const ReadResult read = ReadMessage(card, c.four_k ? kClassic4K : kClassic1K, {});
    EXPECT_EQ(read.status, kOk);
    EXPECT_EQ(read.message, message) << c.size;
    // MAD1 (2 blocks), MAD2 (3) when the NDEF sectors reach sector 15, then the TLV's blocks.
    const int mad = 2 + (c.four_k && c.sectors >= 15 ? 3 : 0);
    // Reading need not fetch the terminator, so it is taken off again: for 30 bytes, 32 bytes in 2
    // blocks after the 2 of the directory.
    EXPECT_LE(card.reads, mad + static_cast<int>((tlv - 1 + 15) / 16)) << c.size;
  }
}

TEST(ClassicMappingTest, RefusalsWriteNothing) {
  const struct {
    const char* what;
    void (*prepare)(FakeCard&);
    // Empty credentials leave the choice of keys to the mapping. The last case gives a key B that
    // the sectors do not have and expects the authentication error itself, not an unsupported
    // card.
    Credentials credentials;
    Bytes message;
    std::int32_t status;
  } cases[] = {
      {"one byte over", [](FakeCard&) {}, {}, MessageOfSize(720 - 3), kMaxSizeExceeded},
      {"no MAD key",
       [](FakeCard& c) {
         c.SetSectorKeys(3, Key{1, 2, 3, 4, 5, 6}, Key{});
       },
       {},
       UrlMessage("x.example"),
       kUnsupportedCardType},
      {"a MAD CRC off by one",
       [](FakeCard& c) { c.memory[16] ^= 1; },
       {},
       UrlMessage("x.example"),
       kUnsupportedCardType},
      {"no NDEF sector",
       [](FakeCard& c) { std::fill(c.memory.begin() + 18, c.memory.begin() + 48, 0); },
       {},
       UrlMessage("x.example"),
       kUnsupportedCardType},
      {"wrong key B",
       [](FakeCard&) {},
       {kAuthKeyB, Key{1, 1, 1, 1, 1, 1}},
       UrlMessage("x.example"),
       kAuthError},
  };
  for (const auto& c : cases) {
    FakeCard card = FormattedClassic(false, 15);
    c.prepare(card);
    const Bytes before = card.memory;
    EXPECT_EQ(WriteMessage(card, kClassic1K, c.credentials, c.message), c.status) << c.what;
    EXPECT_EQ(card.writes, 0) << c.what;
    EXPECT_EQ(card.memory, before) << c.what;
  }
  // Even a well-formatted Classic card cannot be locked, and the attempt writes nothing.
  FakeCard card = FormattedClassic(false, 15);
  EXPECT_EQ(LockTag(card, kClassic1K, {}), kUnsupportedCardType);
  EXPECT_EQ(card.writes, 0);
}

// The same cut after every number of writes as for tags. Going from 100 to 500 bytes also changes
// the form of the length field and spreads the message over more sectors.
TEST(ClassicMappingTest, PulledMidWriteReadsAsBeforeOrEmpty) {
  const Bytes old_message = MessageOfSize(100);
  const Bytes new_message = MessageOfSize(500);
  for (std::size_t cut = 0;; ++cut) {
    FakeCard card = FormattedClassic(false, 15);
    ASSERT_EQ(WriteMessage(card, kClassic1K, {}, old_message), kOk);
    card.writes_left = cut;
    const std::int32_t status = WriteMessage(card, kClassic1K, {}, new_message);
    const ReadResult read = ReadMessage(card, kClassic1K, {});
    ASSERT_EQ(read.status, kOk) << cut;
    if (status == kOk) {
      EXPECT_EQ(read.message, new_message);
      break;
    }
    EXPECT_TRUE(read.message.empty() || read.message == old_message) << cut;
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Takes two digits at a time; a single digit left at the end is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Messages as an NDEF library nobody here wrote encodes them (tests/oracle/ndef_vectors.js prints
// them): each is well-formed, cut by a byte it is not, and each round-trips on a tag and a card.
TEST(NdefOracleTest, IndependentlyEncodedMessagesRoundTrip) {
  // The long text uses the 4-byte payload length: 0x012F is 303, made of 3 bytes for the language
  // and 300 characters. The other records use the 1-byte length.
  const std::pair<const char*, std::string> cases[] = {
      {"url", "D1011155046578616D706C652E636F6D2F6E646566"},
      {"text", "D1010F5402656E68656C6C6F2C20776F726C64"},
      {"long_text", "C1010000012F5402656E" + Repeat("78", 300)},
      {"mime", "D20A0A746578742F706C61696E706C61696E2074657874"},
      {"url_and_text", "91010D55046578616D706C652E6F72672F51010E5402656E74776F207265636F726473"},
      {"smart_poster",
       "D10220537091010D55046578616D706C652E6E65742F51010B5402656E6120706F73746572"},
      {"empty", "D00000"},
      {"external", "D411036578616D706C652E636F6D3A7468696E67010203"},
  };
  for (const auto& [name, hex] : cases) {
    const Bytes message = FromHex(hex);
    EXPECT_TRUE(IsWellFormedMessage(message.data(), message.size())) << name;
    EXPECT_FALSE(IsWellFormedMessage(message.data(), message.size() - 1)) << name;
    // The long text needs 310 bytes, more than the 144 of the first kind hold, so the largest tag
    // is used.
    FakeCard tag = NewTag(kTags[2]);
    ASSERT_EQ(WriteMessage(tag, kNtag216, {}, message), kOk) << name;
    EXPECT_EQ(ReadMessage(tag, kNtag216, {}).message, message) << name;
    FakeCard card = FormattedClassic(false, 15);
    ASSERT_EQ(WriteMessage(card, kClassic1K, {}, message), kOk) << name;
    EXPECT_EQ(ReadMessage(card, kClassic1K, {}).message, message) << name;
  }
}

// Neither reads nor writes may be counted, so the type has to be judged before the card is
// touched; the fake counts even a read that it refuses.
TEST(NdefCardTest, OtherCardTypesAreNotSupported) {
  FakeCard card(64, 16);
  for (const std::uint8_t type : {0, 1, 4, 11, 31, 34, 255}) {
    EXPECT_EQ(ReadMessage(card, type, {}).status, kUnsupportedCardType);
    EXPECT_EQ(WriteMessage(card, type, {}, UrlMessage("x.example")), kUnsupportedCardType);
    EXPECT_EQ(LockTag(card, type, {}), kUnsupportedCardType);
  }
  EXPECT_EQ(card.reads + card.writes, 0);
}

}  // namespace
}  // namespace vyk::ndef
