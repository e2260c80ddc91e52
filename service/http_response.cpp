#include "service/http_response.h"

#include <utility>

#include "service/params.h"

namespace vyk {

HttpResponse::HttpResponse(int status, std::string msg, std::string command, std::string data_text)
    : zqStatus(status),
      zqMsg(std::move(msg)),
      zqCommand(std::move(command)),
      data(std::move(data_text)) {}

std::string HttpResponse::getJsonString() const {
  std::string body;
  body.reserve(64 + zqMsg.size() + zqCommand.size() + data.size());
  body.append(R"({"zqStatus":")").append(std::to_string(zqStatus));
  body.append(R"(","zqMsg":")").append(zqMsg);
  body.append(R"(","zqCommand":")").append(zqCommand);
  body.append(R"(","data":")").append(data).append(R"("})");
  return body;
}

std::string HttpResponse::getRawString() const {
  std::string body;
  body.reserve(48 + zqMsg.size() + zqCommand.size() + data.size());
  body.append("ZQ_STATUS=").append(std::to_string(zqStatus));
  body.append(",ZQ_MSG=").append(zqMsg);
  body.append(",ZQ_COMMAND=").append(zqCommand);
  body.append(",DATA=").append(data);
  return body;
}

std::string get_http_response(const ZqResponse& result, std::string_view command,
                              const ConfigTable& config) {
  const std::string* type = FindConfig(config, "RESPONSE_TYPE");
  if (type == nullptr) throw CommandError("'RESPONSE_TYPE'");
  const HttpResponse response(result.getZqStatus(), result.getZqMsg(), std::string(command),
                              result.getData());
  return *type == HttpResponse::JSON ? response.getJsonString() : response.getRawString();
}

}  // namespace vyk
