/*
 * Models a Classic card as one flat byte vector in which the sector trailers hold the keys that
 * guard the blocks. Construction fills in block 0 and a trailer per sector; afterwards Read and
 * Write find the trailer of the addressed block, compare the caller's key with the one stored
 * there and copy 16 bytes. The stored access bits play no part in that decision: a match with the
 * selected key is enough.
 */
#include "classic_card.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr std::size_t kBlockSize = 16;
constexpr int kSmallSectorBlocks = 128;  // blocks in the 4-block sectors
constexpr std::size_t kKeyBOffset = 10;

std::vector<uint8_t> FactoryMemory(const CardIdentity& identity) {
  const KindInfo& info = InfoOf(identity.kind);
  if (!UidLengthFits(identity.kind, identity.uid.size())) {
    throw std::invalid_argument("UID length does not fit a Classic card");
  }
  std::vector<uint8_t> memory(static_cast<std::size_t>(info.units) * kBlockSize, 0);

  // Block 0: UID, BCC (4-byte UIDs only), SAK, ATQA, then maker bytes.
  const bool single_size = identity.uid.size() == 4;
  std::vector<uint8_t> block0 = identity.uid;
  if (single_size) {
    // The check byte is the XOR of the four UID bytes: 01 02 03 04 gives 04.
    block0.push_back(static_cast<uint8_t>(identity.uid[0] ^ identity.uid[1] ^ identity.uid[2] ^
                                          identity.uid[3]));
  }
  block0.push_back(identity.sak);
  const uint8_t atqa_low = identity.kind == CardKind::kClassic4K ? 0x02 : 0x04;
  // Bit 0x40 announces a 7-byte UID: such a 1K card stores 44 00, a 4K card 42 00.
  block0.push_back(single_size ? atqa_low : static_cast<uint8_t>(atqa_low | 0x40));
  block0.push_back(0x00);
  static constexpr uint8_t kMakerBytes[] = {'V', 'Y', 'K', '-', 'S', 'I', 'M', 0x01};
  // The index stays inside the eight maker bytes: a 4-byte UID has filled 8 bytes so far and takes
  // all of them, a 7-byte UID has filled 10 and takes six.
  for (std::size_t i = 0; block0.size() < kBlockSize; ++i) block0.push_back(kMakerBytes[i]);
  std::copy(block0.begin(), block0.end(), memory.begin());

  for (int block = 0; block < info.units; ++block) {
    // Only a block that is its own trailer gets keys; data blocks stay zero.
    if (ClassicCard::TrailerOf(block) != block) continue;
    uint8_t* trailer = memory.data() + static_cast<std::size_t>(block) * kBlockSize;
    std::copy(ClassicCard::kTransportKey.begin(), ClassicCard::kTransportKey.end(), trailer);
    std::copy(ClassicCard::kTransportAccessBits.begin(), ClassicCard::kTransportAccessBits.end(),
              trailer + 6);
    std::copy(ClassicCard::kTransportKey.begin(), ClassicCard::kTransportKey.end(),
              trailer + kKeyBOffset);
  }
  return memory;
}

}  // namespace

ClassicCard::ClassicCard(const CardIdentity& identity) : Card(identity, FactoryMemory(identity)) {}

// Integer division rounds down to the sector start: block 5 gives 7, and on a 4K card block 130
// gives 128 + 0 + 15 = 143. The block must not be negative.
int ClassicCard::TrailerOf(int block) {
  if (block < kSmallSectorBlocks) return block / 4 * 4 + 3;
  return kSmallSectorBlocks + (block - kSmallSectorBlocks) / 16 * 16 + 15;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the library's argument order
bool ClassicCard::KeyMatches(int32_t address, int32_t auth_mode, const Key& key) const {
  const std::size_t trailer = static_cast<std::size_t>(TrailerOf(address)) * kBlockSize;
  // Any mode other than kAuthKeyA selects key B, which is why callers reject unknown modes first.
  const std::size_t offset = trailer + (auth_mode == kAuthKeyA ? 0 : kKeyBOffset);
  return std::equal(key.begin(), key.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

tolvane::Status ClassicCard::Read(int32_t address, int32_t auth_mode, const Key& key,
                                  Block& out) const {
  // Must come before KeyMatches, which indexes the memory by address without a check of its own.
  if (address < 0 || address >= info().units) return tolvane::MAX_ADDRESS_EXCEEDED;
  if (auth_mode != kAuthKeyA && auth_mode != kAuthKeyB) return tolvane::PARAMETERS_ERROR;
  if (!KeyMatches(address, auth_mode, key)) return tolvane::AUTH_ERROR;
  const auto first = memory_.begin() +
                     static_cast<std::ptrdiff_t>(address) * static_cast<std::ptrdiff_t>(kBlockSize);
  std::copy(first, first + static_cast<std::ptrdiff_t>(kBlockSize), out.begin());
  // Key A never leaves the card.
  if (TrailerOf(address) == address) std::fill(out.begin(), out.begin() + 6, uint8_t{0});
  return tolvane::ZQ_OK;
}

tolvane::Status ClassicCard::Write(int32_t address, int32_t auth_mode, const Key& key,
                                   const Block& data) {
  if (address < 0 || address >= info().units) return tolvane::MAX_ADDRESS_EXCEEDED;
  if (auth_mode != kAuthKeyA && auth_mode != kAuthKeyB) return tolvane::PARAMETERS_ERROR;
  // The library refuses this before talking to the card.
  if (TrailerOf(address) == address) return tolvane::FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER;
  // Checked after the trailer rule, so a wrong key on block 7 still reports the trailer, and
  // before the block 0 rule, so a wrong key on block 0 reports AUTH_ERROR.
  if (!KeyMatches(address, auth_mode, key)) return tolvane::AUTH_ERROR;
  if (address == 0) return tolvane::WRITING_ERROR;
  std::copy(data.begin(), data.end(),
            memory_.begin() +
                static_cast<std::ptrdiff_t>(address) * static_cast<std::ptrdiff_t>(kBlockSize));
  return tolvane::ZQ_OK;
}

}  // namespace sim
