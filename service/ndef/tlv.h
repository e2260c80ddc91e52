// The TLV blocks of an NFC Forum NDEF data area (tags and MIFARE Classic alike): finding the NDEF
// message TLV, encoding a new one, and the page order that writes it without ever leaving a
// half-written message readable.
#ifndef VYK_SERVICE_NDEF_TLV_H_
#define VYK_SERVICE_NDEF_TLV_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vyk::ndef {

inline constexpr std::uint8_t kTlvNull = 0x00;
inline constexpr std::uint8_t kTlvNdef = 0x03;
inline constexpr std::uint8_t kTlvTerminator = 0xFE;
// The longest value a 3-byte length can give.
inline constexpr std::size_t kMaxTlvLength = 0xFFFE;

enum class TlvOutcome {
  kFound,      // an NDEF message TLV
  kAbsent,     // none before a terminator or the end of the area
  kNeedMore,   // the walk needs more of the area than was given
  kMalformed,  // a length that runs past the area
};

struct TlvWalk {
  TlvOutcome outcome;
  // kNeedMore: how many bytes from the start of the area the walk needs.
  std::size_t need = 0;
  // kFound: where the NDEF TLV starts; kAbsent: where a new one goes, after the last TLV that is
  // neither NULL nor a terminator. Lock Control, Memory Control and proprietary TLVs before it
  // stay where they are.
  std::size_t place = 0;
  // kFound: where the message starts, and its length.
  std::size_t value_offset = 0;
  std::size_t length = 0;
};

// Walks the TLVs of an area of `area_size` bytes of which the first `available` are in `area`.
// NULL TLVs are single bytes; every other TLV but the terminator has a 1-byte length or 0xFF and
// a 2-byte big-endian length, and is skipped unless it is an NDEF message TLV.
TlvWalk WalkTlvs(const std::uint8_t* area, std::size_t available, std::size_t area_size);

// The NDEF TLV of `message` for `room` bytes of area: the 1-byte length form below 0xFF, else the
// 3-byte one, and a terminator when a byte is left. nullopt when it does not fit.
std::optional<std::vector<std::uint8_t>> EncodeNdefTlv(const std::vector<std::uint8_t>& message,
                                                       std::size_t room);

// One write of a whole unit (a 4-byte tag page, a 16-byte Classic block) of the area.
struct UnitWrite {
  std::size_t unit;  // index in the area: unit k holds bytes [k * unit_size, (k + 1) * unit_size)
  std::vector<std::uint8_t> bytes;
};

// The writes that put `tlv` (from EncodeNdefTlv) at `place`: first the units of the type and
// length bytes with the length 0 (the length's unit first), then the message's other units in
// order, then the length's unit again with the real length. A write cut off at any point leaves
// the old message, an empty one, or the new one. Bytes of the first and last unit outside the
// TLV keep `known` (the area as read from its start), or 0 beyond it.
// REQUIRES: tlv.size() >= 2, place + tlv.size() within the area.
std::vector<UnitWrite> PlanSafeWrite(const std::vector<std::uint8_t>& known, std::size_t place,
                                     const std::vector<std::uint8_t>& tlv, std::size_t unit_size);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_TLV_H_
