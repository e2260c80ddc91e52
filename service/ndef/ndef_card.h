// NDEF read, write and lock on the card in the field, whichever mapping its type code calls for:
// NFC Forum Type 2 for NTAG21x and Ultralight EV1, the NFC Forum MIFARE Classic mapping for
// Classic 1K/4K. Every refusal that the card's contents allow to foresee comes before the first
// write.
#ifndef VYK_SERVICE_NDEF_NDEF_CARD_H_
#define VYK_SERVICE_NDEF_NDEF_CARD_H_

#include <cstdint>
#include <vector>

#include "service/ndef/block_access.h"

namespace vyk::ndef {

// The message, or an empty one when the card holds none. kUnsupportedCardType: not a tag or card
// this knows, or not NDEF-formatted; kReadingError: the TLVs or the message are malformed.
ReadResult ReadMessage(BlockAccess& card, std::uint8_t card_type, const Credentials& credentials);

// Replaces the message. kParametersError: not a well-formed message; kMaxSizeExceeded: it does not
// fit; kWritingError: the tag is read-only. A blank Ultralight EV1 is formatted first.
Status WriteMessage(BlockAccess& card, std::uint8_t card_type, const Credentials& credentials,
                    const std::vector<std::uint8_t>& message);

// Makes an NDEF tag read-only for good. A Classic card answers kUnsupportedCardType: that needs
// sector trailer writes.
Status LockTag(BlockAccess& card, std::uint8_t card_type, const Credentials& credentials);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_NDEF_CARD_H_
