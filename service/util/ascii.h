// Checks over the bytes of a text, eight bytes a round: request lines, header values and
// boundaries are checked on every request, and are nearly always plain printable ASCII.
#ifndef VYK_SERVICE_UTIL_ASCII_H_
#define VYK_SERVICE_UTIL_ASCII_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vyk {
namespace ascii_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// Nonzero when some byte of `word` is below `n` (at most 0x80).
constexpr std::uint64_t AnyBelow(std::uint64_t word, std::uint8_t n) {
  return (word - n * kOnes) & ~word & kHighs;
}

// Nonzero when some byte of `word` is `c`.
constexpr std::uint64_t AnyEqual(std::uint64_t word, char c) {
  return AnyBelow(word ^ (static_cast<std::uint8_t>(c) * kOnes), 1);
}

}  // namespace ascii_detail

// Whether every byte of `text` is printable ASCII (blank to "~") and none of `excluded`.
template <typename... Excluded>
bool PrintableAscii(std::string_view text, Excluded... excluded) {
  const auto bad = [&](std::uint64_t word) {
    using ascii_detail::AnyBelow;
    using ascii_detail::AnyEqual;
    return ((word & ascii_detail::kHighs) | AnyBelow(word, 0x20) | AnyEqual(word, 0x7F) |
            (AnyEqual(word, excluded) | ... | 0)) != 0;
  };
  std::uint64_t word = 0;
  if (text.size() < sizeof word) {
    word = 'A' * ascii_detail::kOnes;  // fills the bytes beyond the text with a harmless one
    if (!text.empty()) std::memcpy(&word, text.data(), text.size());
    return !bad(word);
  }
  // The last round takes the last eight bytes, which may overlap the one before.
  for (std::size_t at = 0;; at += sizeof word) {
    at = std::min(at, text.size() - sizeof word);
    std::memcpy(&word, text.data() + at, sizeof word);
    if (bad(word)) return false;
    if (at == text.size() - sizeof word) return true;
  }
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
