// What an admitted site may do (read cards only, or read and change them), and what a command
// does to the card.
#ifndef VYK_SERVICE_ACCESS_ACCESS_SCOPE_H_
#define VYK_SERVICE_ACCESS_ACCESS_SCOPE_H_

#include <string_view>

namespace vyk {

enum class AccessScope { kRead, kChange };

// What a command does to the card: reading commands (and card events) only look; changing ones
// write blocks, keys, access bits or NDEF messages, or close the port under every other site. A
// site may be allowed the first kind alone.
enum class CommandKind { kRead, kChange };

// One command a site ran, for what the console shows of it.
struct CommandRecord {
  std::string_view command;
  CommandKind kind = CommandKind::kRead;
  std::string_view uid;  // the card's UID where the command named one, else empty
  std::string_view status;
};

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_ACCESS_SCOPE_H_
