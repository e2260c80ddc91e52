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

// Whether `a` and `b` are the same text but for the case of ASCII letters. (Boost 1.74's
// beast::iequals reads one byte past both texts once a letter differs in case.)
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_ASCII_H_
