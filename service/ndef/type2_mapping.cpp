#include "service/ndef/type2_mapping.h"

#include <algorithm>

#include "service/ndef/area_walk.h"
#include "service/ndef/ndef_message.h"
#include "service/ndef/tlv.h"

namespace vyk::ndef {
namespace {

using tolvane::CardModel;

constexpr int kPageSize = 4;
constexpr int kLockPage = tolvane::kStaticLockPage;
constexpr int kCcPage = tolvane::kCapabilityPage;
constexpr int kFirstDataPage = tolvane::kFirstUserPage;
constexpr int kFirstDynamicPage = tolvane::kFirstDynamicallyLockedPage;
constexpr std::uint8_t kCcMagic = 0xE1;
constexpr std::uint8_t kCcVersion = 0x10;
// Fills the low half of the container's last byte, which is what makes Writable() false.
constexpr std::uint8_t kReadOnly = 0x0F;
constexpr std::int32_t kTagAuthMode = kAuthKeyA;  // tags ignore it

struct CapabilityContainer {
  std::uint8_t bytes[4];

  bool Blank() const { return (bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0; }
  // Only the major version, the high half of the byte, has to match, so 0x11 passes as well as
  // 0x10.
  bool Valid() const { return bytes[0] == kCcMagic && (bytes[1] >> 4) == (kCcVersion >> 4); }
  bool Readable() const { return (bytes[3] >> 4) == 0; }
  bool Writable() const { return (bytes[3] & 0x0F) == 0; }
};

std::size_t AreaSize(const CardModel& tag, const CapabilityContainer& cc) {
  const std::size_t user = static_cast<std::size_t>(tag.user_end - kFirstDataPage) * kPageSize;
  return std::min<std::size_t>(static_cast<std::size_t>(cc.bytes[2]) * 8, user);
}

// Reads four pages at a time from where the area read so far ends.
class TagAreaReader : public AreaReader {
 public:
  TagAreaReader(BlockAccess& card, const Key& password) : card_(card), password_(password) {}
  Status ReadMore(std::vector<std::uint8_t>& area) override {
    Block block{};
    const auto page = static_cast<std::int32_t>(kFirstDataPage + area.size() / kPageSize);
    const Status status = card_.Read(page, kTagAuthMode, password_, block);
    if (status == kOk) area.insert(area.end(), block.begin(), block.end());
    return status;
  }

 private:
  BlockAccess& card_;
  // A reference, so the password must outlive the reader.
  const Key& password_;
};

Status WritePage(BlockAccess& card, const Key& password, int page, const std::uint8_t* bytes) {
  Block block{};
  std::copy(bytes, bytes + kPageSize, block.begin());
  return card.Write(page, kTagAuthMode, password, block);
}

// Covers pages 3 to 15, with one bit per page in bytes 2 and 3 of the lock page: page 10 is bit 2
// of byte 3. Pages outside that range answer false.
bool StaticallyLocked(const Block& lock_page, int page) {
  if (page < kCcPage || page >= kFirstDynamicPage) return false;
  const std::uint8_t bits = page < 8 ? lock_page[2] : lock_page[3];
  return (bits >> (page % 8) & 1) != 0;
}

bool DynamicallyLocked(const Block& lock_page, const CardModel& tag, int page) {
  if (page < kFirstDynamicPage) return false;
  const int bit = (page - kFirstDynamicPage) / tag.pages_per_lock_bit;
  if (bit >= 16) return false;
  return (lock_page[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
}

}  // namespace

ReadResult Type2Read(BlockAccess& card, const CardModel& tag, const Key& password) {
  // The capability container and the area's first 12 bytes in one read.
  Block first{};
  const Status status = card.Read(kCcPage, kTagAuthMode, password, first);
  if (status != kOk) return {status, {}};
  CapabilityContainer cc{};
  std::copy(first.begin(), first.begin() + 4, cc.bytes);
  if (!cc.Valid()) return {kUnsupportedCardType, {}};
  if (!cc.Readable()) return {kReadingError, {}};
  std::vector<std::uint8_t> area(first.begin() + 4, first.end());
  TagAreaReader reader(card, password);
  const AreaWalk found = WalkArea(reader, area, AreaSize(tag, cc), true);
  if (found.status != kOk) return {found.status, {}};
  if (found.walk.outcome != TlvOutcome::kFound || found.walk.length == 0) return {kOk, {}};
  const auto begin = area.begin() + static_cast<std::ptrdiff_t>(found.walk.value_offset);
  std::vector<std::uint8_t> message(begin, begin + static_cast<std::ptrdiff_t>(found.walk.length));
  if (!IsWellFormedMessage(message.data(), message.size())) return {kReadingError, {}};
  return {kOk, message};
}

Status Type2Write(BlockAccess& card, const CardModel& tag, const Key& password,
                  const std::vector<std::uint8_t>& message) {
  // The static lock bytes, the capability container and the area's first 8 bytes in one read.
  Block first{};
  Status status = card.Read(kLockPage, kTagAuthMode, password, first);
  if (status != kOk) return status;
  CapabilityContainer cc{};
  std::copy(first.begin() + 4, first.begin() + 8, cc.bytes);
  const bool format = tag.BlankWhenShipped() && cc.Blank();
  if (format) {
    cc = CapabilityContainer{{kCcMagic, kCcVersion, tag.cc_size, 0x00}};
    if (StaticallyLocked(first, kCcPage)) return kWritingError;
  }
  if (!cc.Valid()) return kUnsupportedCardType;
  if (!cc.Writable()) return kWritingError;

  const std::size_t area_size = AreaSize(tag, cc);
  std::vector<std::uint8_t> area(first.begin() + 8, first.end());
  std::size_t place = 0;
  if (!format) {
    TagAreaReader reader(card, password);
    const AreaWalk found = WalkArea(reader, area, area_size, false);
    if (found.status != kOk) return found.status;
    place = found.walk.place;
  }
  const std::optional<std::vector<std::uint8_t>> tlv = EncodeNdefTlv(message, area_size - place);
  if (!tlv) return kMaxSizeExceeded;
  const std::vector<UnitWrite> writes = PlanSafeWrite(area, place, *tlv, kPageSize);

  // Locked pages refuse before anything is written.
  int highest = 0;
  for (const UnitWrite& w : writes) highest = std::max(highest, static_cast<int>(w.unit));
  for (const UnitWrite& w : writes) {
    if (StaticallyLocked(first, kFirstDataPage + static_cast<int>(w.unit))) return kWritingError;
  }
  if (tag.DynamicLockPage() != 0 && kFirstDataPage + highest >= kFirstDynamicPage) {
    Block dynamic{};
    status = card.Read(tag.DynamicLockPage(), kTagAuthMode, password, dynamic);
    if (status != kOk) return status;
    for (const UnitWrite& w : writes) {
      if (DynamicallyLocked(dynamic, tag, kFirstDataPage + static_cast<int>(w.unit))) {
        return kWritingError;
      }
    }
  }

  if (format) {
    status = WritePage(card, password, kCcPage, cc.bytes);
    if (status != kOk) return status;
  }
  for (const UnitWrite& w : writes) {
    status = WritePage(card, password, kFirstDataPage + static_cast<int>(w.unit), w.bytes.data());
    if (status != kOk) return status;
  }
  return kOk;
}

Status Type2Lock(BlockAccess& card, const CardModel& tag, const Key& password) {
  Block first{};
  Status status = card.Read(kLockPage, kTagAuthMode, password, first);
  if (status != kOk) return status;
  CapabilityContainer cc{};
  std::copy(first.begin() + 4, first.begin() + 8, cc.bytes);
  if (!cc.Valid()) return kUnsupportedCardType;
  // The capability container first: the static lock bits freeze it too.
  const std::uint8_t read_only[4] = {0, 0, 0, kReadOnly};
  status = WritePage(card, password, kCcPage, read_only);
  if (status != kOk) return status;
  if (tag.DynamicLockPage() != 0) {
    const std::uint8_t all[4] = {0xFF, 0xFF, 0xFF, 0x00};
    status = WritePage(card, password, tag.DynamicLockPage(), all);
    if (status != kOk) return status;
  }
  const std::uint8_t static_bits[4] = {0, 0, 0xFF, 0xFF};
  return WritePage(card, password, kLockPage, static_bits);
}

}  // namespace vyk::ndef
