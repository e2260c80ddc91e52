#include "service/ndef/classic_mapping.h"

#include <algorithm>

#include "service/ndef/area_walk.h"
#include "service/ndef/ndef_message.h"
#include "service/ndef/tlv.h"
#include "tolvane/card_models.h"

namespace vyk::ndef {
namespace {

constexpr std::size_t kBlockSize = 16;
constexpr int kMad2Sector = 16;
constexpr std::uint8_t kNdefAid[2] = {0x03, 0xE1};

// Reads `count` blocks from `first` with the MAD key into `out`.
Status ReadBlocks(BlockAccess& card, int first, int count, const Key& key,
                  std::vector<std::uint8_t>& out) {
  for (int i = 0; i < count; ++i) {
    Block block{};
    const Status status = card.Read(first + i, kAuthKeyA, key, block);
    if (status != kOk) return status;
    out.insert(out.end(), block.begin(), block.end());
  }
  return kOk;
}

// Byte 0 holds the CRC of all the bytes after it: 31 of them for the two blocks of MAD1, 47 for
// the three of MAD2.
bool CrcMatches(const std::vector<std::uint8_t>& mad) {
  return MadCrc(mad.data() + 1, mad.size() - 1) == mad[0];
}

// Each slot takes two bytes. Slot 0 is the CRC and info byte, so in MAD1 the slot is the sector
// number and in MAD2 it is the sector number minus 16.
bool IsNdef(const std::vector<std::uint8_t>& mad, std::size_t slot) {
  return mad[2 * slot] == kNdefAid[0] && mad[2 * slot + 1] == kNdefAid[1];
}

// The data blocks of the NDEF sectors: the first run of sectors the MAD gives AID 03E1, sector 16
// (MAD2) stepped over on a 4K card.
struct NdefArea {
  Status status = kOk;
  std::vector<int> blocks;
};

void AddSector(NdefArea& area, int sector) {
  const int first = tolvane::FirstBlockOfSector(sector);
  for (int i = 0; i < tolvane::DataBlocksOfSector(sector); ++i) area.blocks.push_back(first + i);
}

NdefArea FindArea(BlockAccess& card, bool four_k) {
  NdefArea area;
  std::vector<std::uint8_t> mad1;
  Status status = ReadBlocks(card, 1, 2, kMadKeyA, mad1);
  // A sector 0 that does not open with the MAD key holds no MAD.
  if (status == kOk && !CrcMatches(mad1)) status = kUnsupportedCardType;
  if (status != kOk) {
    area.status = status == kAuthError ? kUnsupportedCardType : status;
    return area;
  }
  int sector = 1;
  while (sector < 16 && !IsNdef(mad1, static_cast<std::size_t>(sector))) ++sector;
  if (sector == 16) {
    area.status = kUnsupportedCardType;
    return area;
  }
  for (; sector < 16 && IsNdef(mad1, static_cast<std::size_t>(sector)); ++sector) {
    AddSector(area, sector);
  }
  if (!four_k || sector < 16) return area;
  std::vector<std::uint8_t> mad2;
  status = ReadBlocks(card, tolvane::FirstBlockOfSector(kMad2Sector), 3, kMadKeyA, mad2);
  if (status != kOk || !CrcMatches(mad2)) return area;  // no MAD2: the run ends at sector 15
  for (sector = 17; sector < 40 && IsNdef(mad2, static_cast<std::size_t>(sector - 16)); ++sector) {
    AddSector(area, sector);
  }
  return area;
}

class SectorAreaReader : public AreaReader {
 public:
  SectorAreaReader(BlockAccess& card, const std::vector<int>& blocks)
      : card_(card), blocks_(blocks) {}
  Status ReadMore(std::vector<std::uint8_t>& area) override {
    const std::size_t next = area.size() / kBlockSize;
    if (next >= blocks_.size()) return kReadingError;
    Block block{};
    const Status status = card_.Read(blocks_[next], kAuthKeyA, kNfcKeyA, block);
    if (status != kOk) return status;
    area.insert(area.end(), block.begin(), block.end());
    return kOk;
  }

 private:
  BlockAccess& card_;
  // Held by reference, so the block list must outlive the reader.
  const std::vector<int>& blocks_;
};

}  // namespace

std::uint8_t MadCrc(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t crc = 0xC7;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80) != 0 ? static_cast<std::uint8_t>(crc << 1 ^ 0x1D)
                              : static_cast<std::uint8_t>(crc << 1);
    }
  }
  return crc;
}

ReadResult ClassicRead(BlockAccess& card, bool four_k) {
  const NdefArea ndef = FindArea(card, four_k);
  if (ndef.status != kOk) return {ndef.status, {}};
  std::vector<std::uint8_t> area;
  SectorAreaReader reader(card, ndef.blocks);
  // Asking for the message too guarantees that the slice taken below lies within the bytes read.
  const AreaWalk found = WalkArea(reader, area, ndef.blocks.size() * kBlockSize, true);
  if (found.status != kOk) return {found.status, {}};
  if (found.walk.outcome != TlvOutcome::kFound || found.walk.length == 0) return {kOk, {}};
  const auto begin = area.begin() + static_cast<std::ptrdiff_t>(found.walk.value_offset);
  std::vector<std::uint8_t> message(begin, begin + static_cast<std::ptrdiff_t>(found.walk.length));
  if (!IsWellFormedMessage(message.data(), message.size())) return {kReadingError, {}};
  return {kOk, message};
}

Status ClassicWrite(BlockAccess& card, bool four_k, std::int32_t auth_mode, const Key& key,
                    const std::vector<std::uint8_t>& message) {
  const NdefArea ndef = FindArea(card, four_k);
  if (ndef.status != kOk) return ndef.status;
  const std::size_t area_size = ndef.blocks.size() * kBlockSize;
  std::vector<std::uint8_t> area;
  SectorAreaReader reader(card, ndef.blocks);
  const AreaWalk found = WalkArea(reader, area, area_size, false);
  if (found.status != kOk) return found.status;
  const std::optional<std::vector<std::uint8_t>> tlv =
      EncodeNdefTlv(message, area_size - found.walk.place);
  if (!tlv) return kMaxSizeExceeded;
  for (const UnitWrite& w : PlanSafeWrite(area, found.walk.place, *tlv, kBlockSize)) {
    Block block{};
    std::copy(w.bytes.begin(), w.bytes.end(), block.begin());
    const Status status = card.Write(ndef.blocks[w.unit], auth_mode, key, block);
    if (status != kOk) return status;
  }
  return kOk;
}

}  // namespace vyk::ndef
