#ifndef VYK_SERVICE_FORM_INT_TEXT_H_
#define VYK_SERVICE_FORM_INT_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// An integer of any size as it was written in a request or in constants.xml.
struct IntegerText {
  bool negative = false;
  std::string digits;  // no leading zeros, "0" for zero (never negative zero)
};

// The white space allowed around an integer text: blank, tab, LF, CR, VT and FF. Inline: header
// names and values are trimmed with it too.
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without that white space around it.
inline std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts optional white space, an optional sign, optional white space, at least one decimal
// digit, optional white space; nullopt for anything else.
std::optional<IntegerText> ParseIntegerText(std::string_view text);

// The value modulo 256, always non-negative (-1 gives 255).
std::uint8_t LowByte(const IntegerText& value);

// Accepts -2147483648..4294967295; values from 2147483648 up become their 32-bit pattern, so
// callers may write unsigned library constants as they are.
std::optional<std::int32_t> ToLibraryInt(const IntegerText& value);

std::optional<std::int64_t> ToInt64(const IntegerText& value);

bool IsZero(const IntegerText& value);

}  // namespace vyk

#endif  // VYK_SERVICE_FORM_INT_TEXT_H_
