#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/form.h"
#include "service/int_text.h"

namespace vyk {

// A failure while a known command runs. what() goes to the console as one line, so it names
// parameters but never carries their values.
class CommandError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

inline constexpr std::string_view FUNCTION = "vYkFunct";
inline constexpr std::string_view PARAM_UILIGHT_MODE = "iLightMode";
inline constexpr std::string_view PARAM_UISOUND_MODE = "iSoundMode";
inline constexpr std::string_view PARAM_BLOCK_ADDRESS = "blockAddress";
inline constexpr std::string_view PARAM_AUTH_MODE = "authMode";
inline constexpr std::string_view PARAM_DATA = "data";
inline constexpr std::string_view PARAM_KEY1 = "key1";
inline constexpr std::string_view PARAM_KEY2 = "key2";
inline constexpr std::string_view PARAM_KEY3 = "key3";
inline constexpr std::string_view PARAM_KEY4 = "key4";
inline constexpr std::string_view PARAM_KEY5 = "key5";
inline constexpr std::string_view PARAM_KEY6 = "key6";
inline constexpr std::string_view PARAM_NEW_KEY1 = "new_key1";
inline constexpr std::string_view PARAM_NEW_KEY2 = "new_key2";
inline constexpr std::string_view PARAM_NEW_KEY3 = "new_key3";
inline constexpr std::string_view PARAM_NEW_KEY4 = "new_key4";
inline constexpr std::string_view PARAM_NEW_KEY5 = "new_key5";
inline constexpr std::string_view PARAM_NEW_KEY6 = "new_key6";
inline constexpr std::string_view PARAM_CARD_PROT = "protection";
inline constexpr std::string_view PARAM_CARD_PROT_ADDRESS = "protection_address";
inline constexpr std::string_view PARAM_KEY_INDEX = "key_index";

// All values of the name joined in body order with nothing between; nullopt when absent.
std::optional<std::string> TextValue(const Form& form, std::string_view name);
// The same without a copy: the value in the form when the name occurs once, otherwise the
// values joined into `joined`.
std::optional<std::string_view> FindText(const Form& form, std::string_view name,
                                         std::string& joined);

// Absent: CommandError("'name'").
std::string RequireText(const Form& form, std::string_view name);
// The same without a copy, as FindText gives it.
std::string_view RequireText(const Form& form, std::string_view name, std::string& joined);

// Absent as RequireText; not an integer text: CommandError("'name' is not an integer").
IntegerText IntParam(const Form& form, std::string_view name);

// IntParam reduced modulo 256.
std::uint8_t ByteParam(const Form& form, std::string_view name);

// IntParam narrowed with ToLibraryInt; outside: CommandError("'name' is outside the 32-bit
// range").
std::int32_t LibraryIntParam(const Form& form, std::string_view name);

using Key = std::array<std::uint8_t, 6>;

// ByteParam of key1..key6 in this order.
Key KeyGroup(const Form& form);

}  // namespace vyk
