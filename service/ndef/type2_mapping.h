// The NFC Forum Type 2 Tag mapping: capability container on page 3, TLVs from page 4, static
// lock bits on page 2, dynamic lock bits after the user pages.
#ifndef VYK_SERVICE_NDEF_TYPE2_MAPPING_H_
#define VYK_SERVICE_NDEF_TYPE2_MAPPING_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "service/ndef/block_access.h"

namespace vyk::ndef {

struct TagGeometry {
  int user_end;            // the first page after user memory
  int dynamic_lock_page;   // 0: none
  int pages_per_lock_bit;  // dynamic lock bits from page 16 on
  std::uint8_t cc_size;    // data area size / 8 of a formatted tag
  bool otp_cc;             // shipped blank: NDEF_WRITE formats it
};

std::optional<TagGeometry> GeometryOf(std::uint8_t card_type);

ReadResult Type2Read(BlockAccess& card, const TagGeometry& tag, const Key& password);
std::int32_t Type2Write(BlockAccess& card, const TagGeometry& tag, const Key& password,
                        const std::vector<std::uint8_t>& message);
std::int32_t Type2Lock(BlockAccess& card, const TagGeometry& tag, const Key& password);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_TYPE2_MAPPING_H_
