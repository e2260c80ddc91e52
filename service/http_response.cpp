#include "service/http_response.h"

#include <utility>

#include "service/params.h"

namespace vyk {

HttpResponse::HttpResponse(int status, std::string msg, std::string command, std::string data_text)
    : zqStatus(status),
      zqMsg(std::move(msg)),
      zqCommand(std::move(command)),
      data(std::move(data_text)) {}

namespace {

void AppendJson(std::string& body, int status, std::string_view msg, std::string_view command,
                std::string_view data) {
  body.append(R"({"zqStatus":")").append(std::to_string(status));
  body.append(R"(","zqMsg":")").append(msg);
  body.append(R"(","zqCommand":")").append(command);
  body.append(R"(","data":")").append(data).append(R"("})");
}

void AppendRaw(std::string& body, int status, std::string_view msg, std::string_view command,
               std::string_view data) {
  body.append("ZQ_STATUS=").append(std::to_string(status));
  body.append(",ZQ_MSG=").append(msg);
  body.append(",ZQ_COMMAND=").append(command);
  body.append(",DATA=").append(data);
}

}  // namespace

std::string HttpResponse::getJsonString() const {
  std::string body;
  body.reserve(64 + zqMsg.size() + zqCommand.size() + data.size());
  AppendJson(body, zqStatus, zqMsg, zqCommand, data);
  return body;
}

std::string HttpResponse::getRawString() const {
  std::string body;
  body.reserve(48 + zqMsg.size() + zqCommand.size() + data.size());
  AppendRaw(body, zqStatus, zqMsg, zqCommand, data);
  return body;
}

std::string get_http_response(const ZqResponse& result, std::string_view command,
                              const ConfigTable& config) {
  const std::string* type = FindConfig(config, "RESPONSE_TYPE");
  if (type == nullptr) throw CommandError("'RESPONSE_TYPE'");
  // The same text as HttpResponse's, without copying the result into one first.
  std::string body;
  body.reserve(64 + result.getZqMsg().size() + command.size() + result.getData().size());
  if (*type == HttpResponse::JSON) {
    AppendJson(body, result.getZqStatus(), result.getZqMsg(), command, result.getData());
  } else {
    AppendRaw(body, result.getZqStatus(), result.getZqMsg(), command, result.getData());
  }
  return body;
}

}  // namespace vyk
