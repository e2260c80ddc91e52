// Hexadecimal texts: block data as a client writes it, and single digits.
#ifndef VYK_SERVICE_FORM_HEX_TEXT_H_
#define VYK_SERVICE_FORM_HEX_TEXT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tolvane/bytes.h"
#include "tolvane/hex_text.h"

namespace vyk {

// Block data written as hex: blanks (0x20) are dropped, then each pair of digits fills the next
// byte, an odd last digit alone fills one more, and the rest stay zero. nullopt for more than 16
// bytes or a character that is neither a hex digit nor a blank.
std::optional<tolvane::Block> DecodeHexBlock(std::string_view text);

using tolvane::HexDigitValue;

}  // namespace vyk

#endif  // VYK_SERVICE_FORM_HEX_TEXT_H_
