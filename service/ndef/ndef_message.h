// The NDEF message well-formedness check: record headers, lengths and flags, nothing about what
// the payloads mean.
#ifndef VYK_SERVICE_NDEF_NDEF_MESSAGE_H_
#define VYK_SERVICE_NDEF_NDEF_MESSAGE_H_

#include <cstddef>
#include <cstdint>

namespace vyk::ndef {

// True when `bytes` is exactly one NDEF message: at least one record, MB on the first and only
// the first, ME on the last and only the last, every length inside the message, TNF rules kept
// (empty records carry nothing, unknown and unchanged have no type, unchanged only in a chunk
// after the first, TNF 7 never), chunks (CF) continued by unchanged records without IL and ended
// by a record without CF.
bool IsWellFormedMessage(const std::uint8_t* bytes, std::size_t size);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_NDEF_MESSAGE_H_
