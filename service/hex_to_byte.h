#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vyk {

// Block data written as hex: blanks (0x20) are dropped, then each pair of digits fills the next
// byte, an odd last digit alone fills one more, and the rest stay zero. More than 16 bytes or a
// non-hex character: CommandError, without the text.
std::array<std::uint8_t, 16> HexToByte(std::string_view text);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigitValue(char c);

}  // namespace vyk
