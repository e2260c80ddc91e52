// The command table: each command name a client may send in "vYkFunct", with the function that
// decodes its parameters, runs one reader operation and returns the result.
#ifndef VYK_SERVICE_COMMANDS_COMMANDS_H_
#define VYK_SERVICE_COMMANDS_COMMANDS_H_

#include <string_view>

#include "reader/vyk_reader.h"
#include "reader/zq_response.h"
#include "service/commands/settings.h"
#include "service/form/form.h"
#include "service/http/form_handler.h"

namespace vyk {

struct CommandContext {
  const Form& form;
  const CommandSettings& settings;
  VykReader& reader;
};

// Reports a failure by throwing CommandError; the command handler turns it into the failure
// line.
using CommandFunction = ZqResponse (*)(const CommandContext&);

struct Command {
  std::string_view name;
  CommandFunction run;
  CommandKind kind = CommandKind::kRead;
  // The reply's data is the card's UID.
  bool answers_uid = false;
};

// The row named exactly `name` (letter case included), or nullptr.
const Command* FindCommand(std::string_view name);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_COMMANDS_H_
