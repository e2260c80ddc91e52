// Bytes as hexadecimal text, two digits each without separators, and back: UIDs and block data in
// replies, scenarios and log lines.
#ifndef VYK_TOLVANE_HEX_TEXT_H_
#define VYK_TOLVANE_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class HexCase { kUpper, kLower };

// Appends the digits of `count` bytes to `out`.
void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count, HexCase letters);
std::string ToHex(const std::uint8_t* bytes, std::size_t count, HexCase letters = HexCase::kUpper);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigitValue(char c);

// Pairs of digits of either case; an odd digit count or any other character gives nothing.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);

}  // namespace tolvane

#endif  // VYK_TOLVANE_HEX_TEXT_H_
