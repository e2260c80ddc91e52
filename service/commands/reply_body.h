// The reply body: one operation result and the command's name, as JSON or as key=value text.
#ifndef VYK_SERVICE_COMMANDS_REPLY_BODY_H_
#define VYK_SERVICE_COMMANDS_REPLY_BODY_H_

#include <string>
#include <string_view>

#include "reader/zq_response.h"
#include "service/commands/settings.h"

namespace vyk {

// Appends the body for `result` to `out`: JSON when the response type is exactly "JSON",
// otherwise RAW. Values go in unchanged and unescaped; no white space, no line end. Without a
// response type it throws CommandError('RESPONSE_TYPE') and appends nothing.
void AppendReplyBody(std::string& out, const ZqResponse& result, std::string_view command,
                     const CommandSettings& settings);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_REPLY_BODY_H_
