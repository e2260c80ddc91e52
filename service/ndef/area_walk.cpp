#include "service/ndef/area_walk.h"

#include "service/ndef/block_access.h"

namespace vyk::ndef {

AreaWalk WalkArea(AreaReader& reader, std::vector<std::uint8_t>& area, std::size_t area_size,
                  bool with_message) {
  for (;;) {
    const TlvWalk walk = WalkTlvs(area.data(), area.size(), area_size);
    std::size_t need = 0;
    if (walk.outcome == TlvOutcome::kMalformed) return {kReadingError, walk};
    if (walk.outcome == TlvOutcome::kNeedMore) need = walk.need;
    if (walk.outcome == TlvOutcome::kFound && with_message) need = walk.value_offset + walk.length;
    if (need <= area.size()) return {kOk, walk};
    const std::size_t before = area.size();
    const Status status = reader.ReadMore(area);
    if (status != kOk) return {status, walk};
    if (area.size() <= before) return {kReadingError, walk};
  }
}

}  // namespace vyk::ndef
