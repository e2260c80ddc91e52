// The NFC Forum MIFARE Classic mapping: the MAD (sector 0, and sector 16 on 4K cards) names the
// NDEF sectors (AID 03E1), whose data blocks in sector order hold the TLVs.
#ifndef VYK_SERVICE_NDEF_CLASSIC_MAPPING_H_
#define VYK_SERVICE_NDEF_CLASSIC_MAPPING_H_

#include <cstdint>
#include <vector>

#include "service/ndef/block_access.h"

namespace vyk::ndef {

inline constexpr Key kMadKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
inline constexpr Key kNfcKeyA = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

// The MAD's CRC-8 (polynomial 0x1D, preset 0xC7) over `size` bytes.
std::uint8_t MadCrc(const std::uint8_t* bytes, std::size_t size);

ReadResult ClassicRead(BlockAccess& card, bool four_k);
// Writes with `auth_mode` and `key` (normally key B, 0x61).
Status ClassicWrite(BlockAccess& card, bool four_k, std::int32_t auth_mode, const Key& key,
                    const std::vector<std::uint8_t>& message);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_CLASSIC_MAPPING_H_
