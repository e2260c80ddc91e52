// Putting text together from pieces. std::string::append checks and grows the string for each
// piece; a reply is a dozen pieces, so it is put together with one size change instead.
#ifndef VYK_SERVICE_UTIL_APPEND_H_
#define VYK_SERVICE_UTIL_APPEND_H_

#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vyk {

inline std::size_t TotalSize(std::initializer_list<std::string_view> pieces) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  return total;
}

// Copies the pieces one after another to `out`, which has room for TotalSize(pieces).
inline void CopyPieces(char* out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;  // an empty view may hold a null pointer
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
}

inline void AppendAll(std::string& out, std::initializer_list<std::string_view> pieces) {
  const std::size_t start = out.size();
  out.resize(start + TotalSize(pieces));
  CopyPieces(out.data() + start, pieces);
}

// An int as decimal text, without an allocation.
class NumberText {
 public:
  explicit NumberText(int value)
      : size_(static_cast<std::size_t>(
            std::to_chars(digits_.data(), digits_.data() + digits_.size(), value).ptr -
            digits_.data())) {}
  std::string_view view() const { return {digits_.data(), size_}; }

 private:
  std::array<char, 11> digits_{};  // up to "-2147483648"
  std::size_t size_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_APPEND_H_
