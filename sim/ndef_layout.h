// The `ndef` scenario line: a card laid out as NFC Forum formatters leave it, holding a message.
#ifndef VYK_SIM_NDEF_LAYOUT_H_
#define VYK_SIM_NDEF_LAYOUT_H_

#include <cstdint>
#include <vector>

#include "scenario.h"

namespace sim {

// The raw units that put `message` (possibly empty) in an NDEF TLV on the card. A tag gets its
// capability container (Ultralight EV1 ships without one) and the TLV from page 4. A Classic card
// gets a MAD (sector 0, and sector 16 on 4K) naming every other sector NDEF (AID 03E1), the MAD
// public key A in the MAD sectors, the NFC public key A in the others, key B FF..FF everywhere,
// and the TLV from block 4. Throws std::invalid_argument when the message does not fit.
std::vector<MemoryPreset> NdefLayout(const CardEntry& card, const std::vector<uint8_t>& message);

}  // namespace sim

#endif  // VYK_SIM_NDEF_LAYOUT_H_
