// Whether a text is plain printable ASCII: request lines, header values and boundaries are held
// to it.
#ifndef VYK_SERVICE_UTIL_ASCII_H_
#define VYK_SERVICE_UTIL_ASCII_H_

#include <algorithm>
#include <string_view>

namespace vyk {

// Whether every byte of `text` is printable ASCII (blank to "~") and none of `excluded`.
template <typename... Excluded>
bool PrintableAscii(std::string_view text, Excluded... excluded) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return c >= ' ' && c <= '~' && ((c != excluded) && ...); });
}

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_ASCII_H_
