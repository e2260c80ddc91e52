// The fixed-size byte buffers every reader function passes: a MIFARE Classic key (or a tag's
// password in its first four bytes) and a block (a tag page in its first four bytes).
#ifndef VYK_TOLVANE_BYTES_H_
#define VYK_TOLVANE_BYTES_H_

#include <array>
#include <cstdint>

namespace tolvane {

using Key = std::array<std::uint8_t, 6>;
using Block = std::array<std::uint8_t, 16>;

}  // namespace tolvane

#endif  // VYK_TOLVANE_BYTES_H_
