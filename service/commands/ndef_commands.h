// The NDEF commands: read, write and lock the NDEF message of the tag or card in the field.
#ifndef VYK_SERVICE_COMMANDS_NDEF_COMMANDS_H_
#define VYK_SERVICE_COMMANDS_NDEF_COMMANDS_H_

#include "service/commands/commands.h"

namespace vyk {

// The message, empty when the card holds none.
CommandResult NdefRead(const CommandContext& c);
// "data": the message in hex of either case; not hex or not a message: PARAMETERS_ERROR before
// any library call.
CommandResult NdefWrite(const CommandContext& c);
CommandResult NdefLock(const CommandContext& c);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_NDEF_COMMANDS_H_
