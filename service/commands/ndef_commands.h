// The NDEF commands: read, write and lock the NDEF message of the tag or card in the field.
#ifndef VYK_SERVICE_COMMANDS_NDEF_COMMANDS_H_
#define VYK_SERVICE_COMMANDS_NDEF_COMMANDS_H_

#include "reader/zq_response.h"
#include "service/commands/commands.h"

namespace vyk {

// "data": the message in upper-case hex, empty when the card holds none.
ZqResponse NdefRead(const CommandContext& c);
// "data": the message in hex of either case; not hex or not a message: PARAMETERS_ERROR before
// any library call.
ZqResponse NdefWrite(const CommandContext& c);
ZqResponse NdefLock(const CommandContext& c);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_NDEF_COMMANDS_H_
