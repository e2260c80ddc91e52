#include "ndef_layout.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace sim {
namespace {

constexpr uint8_t kMadKeyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr uint8_t kNfcKeyA[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
// Access bits of NFC Forum formatted sectors: MAD sectors 78 77 88 with GPB C1 (MAD version 1,
// multi-application), NDEF sectors 7F 07 88 with GPB 40 (mapping version 1.0, read/write).
constexpr uint8_t kMadAccess[4] = {0x78, 0x77, 0x88, 0xC1};
constexpr uint8_t kMad2Access[4] = {0x78, 0x77, 0x88, 0xC2};
constexpr uint8_t kNdefAccess[4] = {0x7F, 0x07, 0x88, 0x40};

// CRC-8 of the MAD: polynomial 0x1D, preset 0xC7.
uint8_t MadCrc(const uint8_t* bytes, std::size_t size) {
  uint8_t crc = 0xC7;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The shift binds tighter than the XOR. A single input byte 01 starts as C7 ^ 01 = C6,
      // becomes 91 after the first round and ends as 7B.
      crc = (crc & 0x80) != 0 ? static_cast<uint8_t>(crc << 1 ^ 0x1D)
                              : static_cast<uint8_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<uint8_t> Tlv(const std::vector<uint8_t>& message, std::size_t room) {
  // Sized first and pushed byte by byte: g++ 12 at -O3 sees out-of-bounds copies in the inserts.
  std::vector<uint8_t> tlv;
  // Five extra bytes cover the type, a three-byte length and the terminator.
  tlv.reserve(message.size() + 5);
  tlv.push_back(0x03);
  if (message.size() < 0xFF) {
    tlv.push_back(static_cast<uint8_t>(message.size()));
  } else {
    // FF announces a two-byte length, high byte first: 300 bytes are written as FF 01 2C.
    tlv.push_back(0xFF);
    tlv.push_back(static_cast<uint8_t>(message.size() >> 8));
    tlv.push_back(static_cast<uint8_t>(message.size() & 0xFF));
  }
  for (const uint8_t byte : message) tlv.push_back(byte);
  // FFFE is the longest length the TLV can state. The check comes before the terminator, which is
  // optional: a TLV that fills the room exactly goes without one.
  if (message.size() > 0xFFFE || tlv.size() > room) {
    throw std::invalid_argument("the NDEF message does not fit the card");
  }
  if (tlv.size() < room) tlv.push_back(0xFE);
  return tlv;
}

// Splits `bytes` into units of `size` bytes at the given addresses, the last one zero-padded.
void AddUnits(const std::string& card, const std::vector<int>& addresses, std::size_t size,
              const std::vector<uint8_t>& bytes, std::vector<MemoryPreset>& out) {
  // `addresses` must be long enough for all the bytes, as the index is not checked; the room
  // passed to Tlv ensures this for messages. Units past the end of `bytes` get no preset and keep
  // their content.
  for (std::size_t i = 0; i * size < bytes.size(); ++i) {
    std::vector<uint8_t> unit(size, 0);
    for (std::size_t j = 0; j < size && i * size + j < bytes.size(); ++j) {
      unit[j] = bytes[i * size + j];
    }
    out.push_back({card, addresses[i], unit});
  }
}

std::vector<uint8_t> Trailer(const uint8_t (&key_a)[6], const uint8_t (&access)[4]) {
  std::vector<uint8_t> trailer(16, 0xFF);  // key B stays FF x 6
  std::copy(std::begin(key_a), std::end(key_a), trailer.begin());
  std::copy(std::begin(access), std::end(access), trailer.begin() + 6);
  return trailer;
}

std::vector<MemoryPreset> TagLayout(const CardEntry& card, const std::vector<uint8_t>& message) {
  const KindInfo& info = InfoOf(card.kind);
  const uint8_t size = info.cc_size;
  std::vector<MemoryPreset> out{{card.name, tolvane::kCapabilityPage, {0xE1, 0x10, size, 0x00}}};
  std::vector<int> pages;
  for (int page = tolvane::kFirstUserPage; page < info.units; ++page) pages.push_back(page);
  AddUnits(card.name, pages, 4, Tlv(message, static_cast<std::size_t>(size) * 8), out);
  return out;
}

std::vector<MemoryPreset> ClassicLayout(const CardEntry& card,
                                        const std::vector<uint8_t>& message) {
  const bool four_k = card.kind == CardKind::kClassic4K;
  const int sectors = InfoOf(card.kind).sectors;
  std::vector<MemoryPreset> out;
  std::vector<uint8_t> mad1(32, 0);
  mad1[1] = 0x01;  // info byte: no card publisher sector
  for (std::size_t s = 1; s < 16; ++s) {
    mad1[2 * s] = 0x03;
    mad1[2 * s + 1] = 0xE1;
  }
  mad1[0] = MadCrc(mad1.data() + 1, mad1.size() - 1);
  AddUnits(card.name, {1, 2}, 16, mad1, out);
  out.push_back({card.name, 3, Trailer(kMadKeyA, kMadAccess)});
  if (four_k) {
    std::vector<uint8_t> mad2(48, 0);
    for (std::size_t s = 17; s < 40; ++s) {
      mad2[2 * (s - 16)] = 0x03;
      mad2[2 * (s - 16) + 1] = 0xE1;
    }
    mad2[0] = MadCrc(mad2.data() + 1, mad2.size() - 1);
    AddUnits(card.name, {64, 65, 66}, 16, mad2, out);
    out.push_back({card.name, 67, Trailer(kMadKeyA, kMad2Access)});
  }
  std::vector<int> blocks;
  for (int s = 1; s < sectors; ++s) {
    if (s == 16) continue;
    const int first = tolvane::FirstBlockOfSector(s);
    for (int b = 0; b < tolvane::DataBlocksOfSector(s); ++b) blocks.push_back(first + b);
    out.push_back({card.name, tolvane::TrailerOfBlock(first), Trailer(kNfcKeyA, kNdefAccess)});
  }
  AddUnits(card.name, blocks, 16, Tlv(message, blocks.size() * 16), out);
  return out;
}

}  // namespace

std::vector<MemoryPreset> NdefLayout(const CardEntry& card, const std::vector<uint8_t>& message) {
  if (FamilyOf(card.kind) == Family::kClassic) return ClassicLayout(card, message);
  return TagLayout(card, message);
}

}  // namespace sim
