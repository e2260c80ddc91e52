// What the commands take from the configuration, as written there.
#ifndef VYK_SERVICE_COMMANDS_SETTINGS_H_
#define VYK_SERVICE_COMMANDS_SETTINGS_H_

#include <optional>
#include <string>

namespace vyk {

struct CommandSettings {
  // "JSON" selects the JSON body, anything else the RAW one; none fails every command.
  std::optional<std::string> response_type;
  // The block GET_BLOCK_READ reads, as an integer text; none or malformed fails that command.
  std::optional<std::string> block_address;
};

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_SETTINGS_H_
