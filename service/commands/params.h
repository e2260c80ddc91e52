// Reading the parameters of a command from its form: texts, integers, bytes and the key, each
// failure a CommandError that names the parameter but never carries its value.
#ifndef VYK_SERVICE_COMMANDS_PARAMS_H_
#define VYK_SERVICE_COMMANDS_PARAMS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "reader/vyk_reader.h"
#include "service/form/form.h"
#include "service/form/int_text.h"

namespace vyk {

// A failure while a known command runs. what() goes to the console as one line, so it names
// parameters but never carries their values.
class CommandError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

inline constexpr std::string_view kParamFunction = "vYkFunct";
inline constexpr std::string_view kParamLightMode = "iLightMode";
inline constexpr std::string_view kParamSoundMode = "iSoundMode";
inline constexpr std::string_view kParamBlockAddress = "blockAddress";
inline constexpr std::string_view kParamAuthMode = "authMode";
inline constexpr std::string_view kParamData = "data";
inline constexpr std::string_view kParamKey1 = "key1";
inline constexpr std::string_view kParamKey2 = "key2";
inline constexpr std::string_view kParamKey3 = "key3";
inline constexpr std::string_view kParamKey4 = "key4";
inline constexpr std::string_view kParamKey5 = "key5";
inline constexpr std::string_view kParamKey6 = "key6";
inline constexpr std::string_view kParamNewKey1 = "new_key1";
inline constexpr std::string_view kParamNewKey2 = "new_key2";
inline constexpr std::string_view kParamNewKey3 = "new_key3";
inline constexpr std::string_view kParamNewKey4 = "new_key4";
inline constexpr std::string_view kParamNewKey5 = "new_key5";
inline constexpr std::string_view kParamNewKey6 = "new_key6";
inline constexpr std::string_view kParamProtection = "protection";
inline constexpr std::string_view kParamProtectionAddress = "protection_address";
inline constexpr std::string_view kParamKeyIndex = "key_index";

// All values of the name joined in body order with nothing between; nullopt when absent.
std::optional<std::string> FindText(const Form& form, std::string_view name);

// FindText; absent: CommandError("'name'").
std::string RequireText(const Form& form, std::string_view name);

// Absent as RequireText; not an integer text: CommandError("'name' is not an integer").
IntegerText IntParam(const Form& form, std::string_view name);

// IntParam reduced modulo 256.
std::uint8_t ByteParam(const Form& form, std::string_view name);

// IntParam narrowed with ToLibraryInt; outside: CommandError("'name' is outside the 32-bit
// range").
std::int32_t LibraryIntParam(const Form& form, std::string_view name);

// ByteParam of key1..key6 in this order.
Key KeyGroup(const Form& form);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_PARAMS_H_
