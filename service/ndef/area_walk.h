// The TLV walk over a card's NDEF area, reading the area only as far as the walk needs it.
#ifndef VYK_SERVICE_NDEF_AREA_WALK_H_
#define VYK_SERVICE_NDEF_AREA_WALK_H_

#include <cstdint>
#include <vector>

#include "service/ndef/tlv.h"
#include "tolvane/status.h"

namespace vyk::ndef {

using tolvane::Status;

class AreaReader {
 public:
  virtual ~AreaReader() = default;
  // Appends the next bytes of the area (one read) to `area`; the library's status.
  virtual Status ReadMore(std::vector<std::uint8_t>& area) = 0;
};

struct AreaWalk {
  Status status;  // kOk, a read's status, or kReadingError for malformed TLVs
  TlvWalk walk;
};

// Walks the TLVs of `area` (what has been read so far) and reads on as needed, up to the end of
// the message when `with_message`.
AreaWalk WalkArea(AreaReader& reader, std::vector<std::uint8_t>& area, std::size_t area_size,
                  bool with_message);

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_AREA_WALK_H_
