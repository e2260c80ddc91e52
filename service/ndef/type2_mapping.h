// The NFC Forum Type 2 Tag mapping: capability container on page 3, TLVs from page 4, static
// lock bits on page 2, dynamic lock bits after the user pages.
#ifndef VYK_SERVICE_NDEF_TYPE2_MAPPING_H_
#define VYK_SERVICE_NDEF_TYPE2_MAPPING_H_

#include <cstdint>
#include <vector>

#include "service/ndef/block_access.h"

namespace vyk::ndef {

// `tag` is a tag model's memory map; NDEF_WRITE formats a tag shipped blank.
ReadResult Type2Read(BlockAccess& card, const tolvane::CardModel& tag, const Key& password);
Status Type2Write(BlockAccess& card, const tolvane::CardModel& tag, const Key& password,
                  const std::vector<std::uint8_t>& message);
Status Type2Lock(BlockAccess& card, const tolvane::CardModel& tag, const Key& password);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_TYPE2_MAPPING_H_
