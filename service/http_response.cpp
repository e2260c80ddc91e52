/*
 * Lays out a status, message, command name and data text as one reply body, as JSON or as
 * key=value text. Two local helpers hold the layouts, and both the HttpResponse members and the
 * free functions go through them, so a layout changes in one place. The members leave the choice
 * of layout to their caller; the free functions take it from the configuration.
 */
#include "service/http_response.h"

#include <utility>

#include "service/append.h"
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
  // The NumberText temporary lives until the end of this statement, so its view stays valid while
  // AppendAll copies it.
  AppendAll(body, {R"({"zqStatus":")", NumberText(status).view(), R"(","zqMsg":")", msg,
                   R"(","zqCommand":")", command, R"(","data":")", data, R"("})"});
}

void AppendRaw(std::string& body, int status, std::string_view msg, std::string_view command,
               std::string_view data) {
  AppendAll(body, {"ZQ_STATUS=", NumberText(status).view(), ",ZQ_MSG=", msg,
                   ",ZQ_COMMAND=", command, ",DATA=", data});
}

}  // namespace

std::string HttpResponse::getJsonString() const {
  std::string body;
  // The fixed JSON text is 51 characters and an int takes at most 11, so 64 covers both without
  // regrowth.
  body.reserve(64 + zqMsg.size() + zqCommand.size() + data.size());
  AppendJson(body, zqStatus, zqMsg, zqCommand, data);
  return body;
}

std::string HttpResponse::getRawString() const {
  std::string body;
  // Here the fixed text is 36 characters; with 11 for the status that makes 47.
  body.reserve(48 + zqMsg.size() + zqCommand.size() + data.size());
  AppendRaw(body, zqStatus, zqMsg, zqCommand, data);
  return body;
}

void AppendHttpResponse(std::string& out, const ZqResponse& result, std::string_view command,
                        const ConfigTable& config) {
  const std::string* type = FindConfig(config, "RESPONSE_TYPE");
  // Checked before the first append, so a throw leaves `out` as it was.
  if (type == nullptr) throw CommandError("'RESPONSE_TYPE'");
  // The same text as HttpResponse's, without copying the result into one first.
  if (*type == HttpResponse::JSON) {
    AppendJson(out, result.getZqStatus(), result.getZqMsg(), command, result.getData());
  } else {
    // The comparison is case-sensitive: "json" ends up here too.
    AppendRaw(out, result.getZqStatus(), result.getZqMsg(), command, result.getData());
  }
}

std::string get_http_response(const ZqResponse& result, std::string_view command,
                              const ConfigTable& config) {
  std::string body;
  AppendHttpResponse(body, result, command, config);
  return body;
}

}  // namespace vyk
