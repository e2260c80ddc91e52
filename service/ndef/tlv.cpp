/*
 * Works on bytes in memory only; the callers do the card access. WalkTlvs gives the place of the
 * NDEF TLV, EncodeNdefTlv builds a new one for the room from that place to the end of the area,
 * and PlanSafeWrite cuts it into whole units in a safe order. Offsets and unit numbers count from
 * the start of the area, not from the start of the card's memory.
 */
#include "service/ndef/tlv.h"

#include <algorithm>

namespace vyk::ndef {
namespace {

constexpr std::uint8_t kLongLength = 0xFF;

TlvWalk NeedMore(std::size_t need) { return TlvWalk{TlvOutcome::kNeedMore, need}; }

}  // namespace

// Keeps no state between calls: after kNeedMore the caller reads on and the walk starts again at
// byte 0.
TlvWalk WalkTlvs(const std::uint8_t* area, std::size_t available, std::size_t area_size) {
  available = std::min(available, area_size);
  std::size_t pos = 0;
  std::size_t place = 0;
  while (pos < area_size) {
    if (pos >= available) return NeedMore(pos + 1);
    const std::uint8_t type = area[pos];
    if (type == kTlvNull) {
      ++pos;
      continue;
    }
    if (type == kTlvTerminator) break;
    // The area's end is tested before the bytes at hand, so kNeedMore never asks for more than the
    // area holds.
    if (pos + 2 > area_size) return TlvWalk{TlvOutcome::kMalformed};
    if (pos + 2 > available) return NeedMore(pos + 2);
    std::size_t header = 2;
    std::size_t length = area[pos + 1];
    if (length == kLongLength) {
      header = 4;
      if (pos + header > area_size) return TlvWalk{TlvOutcome::kMalformed};
      if (pos + header > available) return NeedMore(pos + header);
      length = static_cast<std::size_t>(area[pos + 2]) << 8 | area[pos + 3];
    }
    // The subtraction cannot wrap, as the header was just found to fit. The value itself may still
    // be unread.
    if (length > area_size - pos - header) return TlvWalk{TlvOutcome::kMalformed};
    if (type == kTlvNdef) {
      return TlvWalk{TlvOutcome::kFound, 0, pos, pos + header, length};
    }
    pos += header + length;
    // Moves only past skipped TLVs, so trailing NULLs are reused: 01 03 A0 0C 34 00 00 FE gives
    // place 5.
    place = pos;
  }
  TlvWalk absent{TlvOutcome::kAbsent};
  absent.place = place;
  return absent;
}

std::optional<std::vector<std::uint8_t>> EncodeNdefTlv(const std::vector<std::uint8_t>& message,
                                                       std::size_t room) {
  const std::size_t length = message.size();
  if (length > kMaxTlvLength) return std::nullopt;
  std::vector<std::uint8_t> tlv{kTlvNdef};
  // 0xFF marks the long form, so 254 bytes is the most the short one can give; 255 is written as
  // FF 00 FF.
  if (length < kLongLength) {
    tlv.push_back(static_cast<std::uint8_t>(length));
  } else {
    tlv.insert(tlv.end(), {kLongLength, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xFF)});
  }
  tlv.insert(tlv.end(), message.begin(), message.end());
  if (tlv.size() > room) return std::nullopt;
  // A TLV that ends exactly at the end of the area needs no terminator, since the walk stops there
  // anyway.
  if (tlv.size() < room) tlv.push_back(kTlvTerminator);
  return tlv;
}

// With units of 4 bytes, a 10-byte TLV at place 0 covers units 0 to 2 and gives the writes 0
// (length 0), 1, 2, 0.
std::vector<UnitWrite> PlanSafeWrite(const std::vector<std::uint8_t>& known, std::size_t place,
                                     const std::vector<std::uint8_t>& tlv, std::size_t unit_size) {
  const std::size_t first = place / unit_size;
  const std::size_t last = (place + tlv.size() - 1) / unit_size;
  // The final image of the units [first, last].
  std::vector<std::uint8_t> image((last - first + 1) * unit_size, 0);
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::size_t offset = first * unit_size + i;
    if (offset >= place && offset < place + tlv.size()) {
      image[i] = tlv[offset - place];
    } else if (offset < known.size()) {
      image[i] = known[offset];
    }
  }
  const auto unit_bytes = [&](std::size_t unit) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>((unit - first) * unit_size);
    return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(unit_size));
  };
  const std::size_t type_unit = place / unit_size;
  // The type and length bytes can fall in different units: at place 7 with 4-byte units, the type
  // ends unit 1 and the length opens unit 2.
  const std::size_t length_unit = (place + 1) / unit_size;
  const std::size_t length_index = place + 1 - first * unit_size;

  std::vector<UnitWrite> writes;
  // Length 0 in the 1-byte form: a complete, empty message whatever follows.
  UnitWrite zeroed{length_unit, unit_bytes(length_unit)};
  zeroed.bytes[length_index % unit_size] = 0;
  writes.push_back(zeroed);
  // Comes after the zeroed length, so the new type byte never stands before a stale length.
  if (type_unit != length_unit) writes.push_back({type_unit, unit_bytes(type_unit)});
  for (std::size_t unit = first; unit <= last; ++unit) {
    if (unit != type_unit && unit != length_unit) writes.push_back({unit, unit_bytes(unit)});
  }
  // This write makes the message visible, so it must stay last, after all the message's bytes are
  // on the card.
  writes.push_back({length_unit, unit_bytes(length_unit)});
  return writes;
}

}  // namespace vyk::ndef
