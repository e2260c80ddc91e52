// The reply body: one operation result and the command's name, as JSON or as key=value text.
#ifndef VYK_SERVICE_HTTP_RESPONSE_H_
#define VYK_SERVICE_HTTP_RESPONSE_H_

#include <string>
#include <string_view>

#include "reader/zq_response.h"
#include "service/config.h"

namespace vyk {

class HttpResponse {
 public:
  static constexpr std::string_view JSON = "JSON";
  static constexpr std::string_view RAW = "RAW";

  HttpResponse(int status, std::string msg, std::string command, std::string data);

  int getZqStatus() const { return zqStatus; }
  const std::string& getZqMsg() const { return zqMsg; }
  const std::string& getZqCommand() const { return zqCommand; }
  const std::string& getData() const { return data; }

  // Values go in unchanged and unescaped; no white space, no line end.
  std::string getJsonString() const;
  std::string getRawString() const;

  int zqStatus;
  std::string zqMsg;
  std::string zqCommand;
  std::string data;
};

// The body for `result`: JSON when "RESPONSE_TYPE" is exactly "JSON", otherwise RAW. The key is
// looked up at every call; a missing one throws CommandError('RESPONSE_TYPE').
std::string get_http_response(const ZqResponse& result, std::string_view command,
                              const ConfigTable& config);
// The same body appended to `out`; nothing is appended when it throws.
void AppendHttpResponse(std::string& out, const ZqResponse& result, std::string_view command,
                        const ConfigTable& config);

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_RESPONSE_H_
