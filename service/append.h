// Appending several pieces of text at once. std::string::append checks and grows the string for
// each piece; a reply is a dozen pieces, so it is put together with one size change instead.
#ifndef VYK_SERVICE_APPEND_H_
#define VYK_SERVICE_APPEND_H_

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vyk {

inline void AppendAll(std::string& out, std::initializer_list<std::string_view> pieces) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  const std::size_t start = out.size();
  out.resize(start + total);
  char* at = out.data() + start;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;  // an empty view may hold a null pointer
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
}

}  // namespace vyk

#endif  // VYK_SERVICE_APPEND_H_
