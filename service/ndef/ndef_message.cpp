/*
 * Checks the records in one pass, with `first` and `in_chunk` carrying the rules that span
 * records. Every length is compared with the bytes left before `pos` moves over them, so the reads
 * stay inside the buffer.
 */
#include "service/ndef/ndef_message.h"

namespace vyk::ndef {
namespace {

constexpr std::uint8_t kMb = 0x80;
constexpr std::uint8_t kMe = 0x40;
constexpr std::uint8_t kCf = 0x20;
constexpr std::uint8_t kSr = 0x10;
constexpr std::uint8_t kIl = 0x08;
constexpr std::uint8_t kTnfMask = 0x07;
constexpr std::uint8_t kTnfEmpty = 0x00;
constexpr std::uint8_t kTnfUnknown = 0x05;
constexpr std::uint8_t kTnfUnchanged = 0x06;
constexpr std::uint8_t kTnfReserved = 0x07;

}  // namespace

bool IsWellFormedMessage(const std::uint8_t* bytes, std::size_t size) {
  std::size_t pos = 0;
  bool first = true;
  bool in_chunk = false;  // the previous record had CF
  while (pos < size) {
    const std::uint8_t header = bytes[pos++];
    const std::uint8_t tnf = header & kTnfMask;
    // One comparison catches both a missing MB on the first record and a repeated one later.
    if (((header & kMb) != 0) != first) return false;
    if (tnf == kTnfReserved) return false;
    if (pos >= size) return false;
    const std::size_t type_length = bytes[pos++];
    std::size_t payload_length = 0;
    const std::size_t length_size = (header & kSr) != 0 ? 1 : 4;
    if (size - pos < length_size) return false;
    // The long form is big-endian: 00 00 01 2C gives 300.
    for (std::size_t i = 0; i < length_size; ++i)
      payload_length = payload_length << 8 | bytes[pos++];
    std::size_t id_length = 0;
    if ((header & kIl) != 0) {
      if (pos >= size) return false;
      id_length = bytes[pos++];
    }
    if (tnf == kTnfEmpty && (type_length != 0 || payload_length != 0 || id_length != 0)) {
      return false;
    }
    if ((tnf == kTnfUnknown || tnf == kTnfUnchanged) && type_length != 0) return false;
    // A chunk after the first is "unchanged" without an ID; only those follow a CF record.
    if (in_chunk != (tnf == kTnfUnchanged)) return false;
    if (in_chunk && (header & kIl) != 0) return false;
    // The lengths are taken off one at a time because their sum could wrap where size_t has 32
    // bits.
    const std::size_t rest = size - pos;
    if (type_length > rest || id_length > rest - type_length ||
        payload_length > rest - type_length - id_length) {
      return false;
    }
    pos += type_length + id_length + payload_length;
    in_chunk = (header & kCf) != 0;
    const bool last = (header & kMe) != 0;
    if (last && in_chunk) return false;  // a chunked record goes on past ME
    // Rejects bytes after the ME record as well as a message that ends without ME.
    if (last != (pos == size)) return false;
    first = false;
  }
  // Empty input never enters the loop and is rejected here, without `bytes` being touched.
  return !first;
}

}  // namespace vyk::ndef
