#include "service/commands/reply_body.h"

#include "tolvane/status.h"

namespace vyk {

std::string ReplyBody(const CommandResult& result, const Command& command,
                      std::string_view response_type) {
  const std::string& name = tolvane::StatusName(result.status);
  const std::string status = std::to_string(result.status);
  const std::string data = DataText(command.data, result.data);
  const std::string name_of_command(command.name);
  if (response_type == "JSON") {
    return R"({"zqStatus":")" + status + R"(","zqMsg":")" + name + R"(","zqCommand":")" +
           name_of_command + R"(","data":")" + data + R"("})";
  }
  return "ZQ_STATUS=" + status + ",ZQ_MSG=" + name + ",ZQ_COMMAND=" + name_of_command +
         ",DATA=" + data;
}

}  // namespace vyk
