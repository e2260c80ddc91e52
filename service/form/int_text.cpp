/*
 * Reads integer texts of any length into a sign and decimal digits, and converts those to
 * fixed-size numbers. ParseIntegerText brings the text to one form, and the other functions work
 * on its digits. ToLibraryInt and ToInt64 share Magnitude, which checks the range, while LowByte
 * reduces as it goes and so takes any length.
 */
#include "service/form/int_text.h"

#include <limits>

namespace vyk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only digits are expected here, but a hand-made IntegerText may hold anything: unsigned
// arithmetic keeps such input harmless.
unsigned DigitValue(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - static_cast<unsigned>('0');
}

// The magnitude, or nullopt when it exceeds limit.
std::optional<std::uint64_t> Magnitude(const IntegerText& value, std::uint64_t limit) {
  std::uint64_t result = 0;
  for (const char c : value.digits) {
    const unsigned digit = DigitValue(c);
    // Tests result * 10 + digit > limit, rearranged so that nothing overflows; limit must be at
    // least 9. With limit 4294967295 and result 429496729, digit 5 passes and digit 6 is refused.
    if (digit > 9 || result > (limit - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

}  // namespace

std::optional<IntegerText> ParseIntegerText(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsAsciiSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
    while (i < n && IsAsciiSpace(text[i])) ++i;
  }
  const std::size_t first = i;
  while (i < n && IsDigit(text[i])) ++i;
  const std::size_t last = i;
  while (i < n && IsAsciiSpace(text[i])) ++i;
  if (first == last || i != n) return std::nullopt;

  // Stops before the last digit, so "000" still leaves "0".
  std::size_t significant = first;
  while (significant + 1 < last && text[significant] == '0') ++significant;
  IntegerText result;
  result.digits.assign(text.substr(significant, last - significant));
  result.negative = negative && result.digits != "0";
  return result;
}

std::uint8_t LowByte(const IntegerText& value) {
  unsigned remainder = 0;
  // "300" runs through 3, 30 and 44; for -300 the next line makes that 256 - 44 = 212.
  for (const char c : value.digits) remainder = (remainder * 10 + DigitValue(c)) % 256;
  if (value.negative && remainder != 0) remainder = 256 - remainder;
  return static_cast<std::uint8_t>(remainder);
}

std::optional<std::int32_t> ToLibraryInt(const IntegerText& value) {
  constexpr std::uint64_t kNegativeLimit = 2147483648u;
  constexpr std::uint64_t kPositiveLimit = 4294967295u;
  const auto magnitude = Magnitude(value, value.negative ? kNegativeLimit : kPositiveLimit);
  if (!magnitude) return std::nullopt;
  std::int64_t wide = static_cast<std::int64_t>(*magnitude);
  if (value.negative) wide = -wide;
  // 4294967295 becomes -1 and 2147483648 becomes -2147483648.
  if (wide > std::numeric_limits<std::int32_t>::max()) wide -= std::int64_t{1} << 32;
  return static_cast<std::int32_t>(wide);
}

std::optional<std::int64_t> ToInt64(const IntegerText& value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto magnitude = Magnitude(value, value.negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  if (!value.negative) return static_cast<std::int64_t>(*magnitude);
  // The magnitude 2^63 has no positive int64 counterpart, so it cannot take the cast and negation
  // below.
  if (*magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

bool IsZero(const IntegerText& value) {
  for (const char c : value.digits) {
    if (c != '0') return false;
  }
  return true;
}

}  // namespace vyk
