// Fixed-size byte buffers of the reader interface and their hexadecimal text forms.
#ifndef VYK_SIM_BYTES_H_
#define VYK_SIM_BYTES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/bytes.h"
#include "tolvane/hex_text.h"

namespace sim {

using tolvane::Block;
using tolvane::Key;
using Page = std::array<uint8_t, 4>;
using UidBuffer = std::array<uint8_t, 10>;

constexpr std::size_t kMaxUidLength = 10;

using tolvane::ParseHex;
using tolvane::ToHex;

// Upper-case hex, two digits per byte, no separators.
template <std::size_t N>
std::string ToHex(const std::array<uint8_t, N>& bytes) {
  return ToHex(bytes.data(), N);
}
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

}  // namespace sim

#endif  // VYK_SIM_BYTES_H_
