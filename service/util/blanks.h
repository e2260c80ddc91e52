// The white space allowed around integer texts, header names and values, and settings: blank,
// tab, LF, CR, VT and FF.
#ifndef VYK_SERVICE_UTIL_BLANKS_H_
#define VYK_SERVICE_UTIL_BLANKS_H_

#include <string_view>

namespace vyk {

inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without that white space around it.
inline std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_BLANKS_H_
