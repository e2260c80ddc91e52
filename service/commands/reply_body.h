// The reply body: one command's result under its status's name, as JSON or as key=value text.
#ifndef VYK_SERVICE_COMMANDS_REPLY_BODY_H_
#define VYK_SERVICE_COMMANDS_REPLY_BODY_H_

#include <string>
#include <string_view>

#include "service/commands/commands.h"

namespace vyk {

// The body for `result` of `command`: JSON when the response type is exactly "JSON", otherwise
// RAW. Values go in unchanged and unescaped; no white space, no line end. A status without a
// name throws tolvane::UnknownStatus.
std::string ReplyBody(const CommandResult& result, const Command& command,
                      std::string_view response_type);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_REPLY_BODY_H_
