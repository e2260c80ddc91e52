#ifndef VYK_SERVICE_FORM_INT_TEXT_H_
#define VYK_SERVICE_FORM_INT_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/util/blanks.h"

namespace vyk {

// An integer of any size as it was written in a request or in constants.xml.
struct IntegerText {
  bool negative = false;
  std::string digits;  // no leading zeros, "0" for zero (never negative zero)
};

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
