/*
 * Turns one operation result and its command's name into reply text, in a fixed field order,
 * appended to the caller's buffer as JSON or as comma-separated key=value pairs.
 */
#include "service/commands/reply_body.h"

#include "service/commands/params.h"
#include "service/util/append.h"

namespace vyk {

void AppendReplyBody(std::string& out, const ZqResponse& result, std::string_view command,
                     const CommandSettings& settings) {
  // Tested before the first append, so `out` is still unchanged when this throws.
  if (!settings.response_type) throw CommandError("'RESPONSE_TYPE'");
  const NumberText status(result.status);
  if (*settings.response_type == "JSON") {
    AppendAll(out, {R"({"zqStatus":")", status.view(), R"(","zqMsg":")", result.status_name,
                    R"(","zqCommand":")", command, R"(","data":")", result.data, R"("})"});
  } else {
    AppendAll(out, {"ZQ_STATUS=", status.view(), ",ZQ_MSG=", result.status_name,
                    ",ZQ_COMMAND=", command, ",DATA=", result.data});
  }
}

}  // namespace vyk
