// What the C entry points of both reader libraries (the simulator's and the PC/SC one) share:
// copying the caller's buffers in, and keeping every exception on this side of the boundary.
#ifndef VYK_TOLVANE_C_BOUNDARY_H_
#define VYK_TOLVANE_C_BOUNDARY_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "tolvane/status.h"

namespace tolvane {

// The first N bytes at `bytes`.
template <std::size_t N>
std::array<uint8_t, N> CopyIn(const uint8_t* bytes) {
  std::array<uint8_t, N> copy{};
  std::copy(bytes, bytes + N, copy.begin());
  return copy;
}

// `operation` on the process-wide object that `object` gives (made at its first use, inside the
// guard); any exception becomes COMMUNICATION_ERROR.
template <typename Object, typename Operation>
int32_t GuardedCall(Object& (*object)(), Operation operation) noexcept {
  try {
    return operation(object());
  } catch (...) {
    return COMMUNICATION_ERROR;
  }
}

}  // namespace tolvane

#endif  // VYK_TOLVANE_C_BOUNDARY_H_
