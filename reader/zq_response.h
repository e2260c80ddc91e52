// The result of one reader operation: the status of its last library call, that status's name
// and the operation's data text.
#ifndef VYK_READER_ZQ_RESPONSE_H_
#define VYK_READER_ZQ_RESPONSE_H_

#include <string>
#include <utility>

namespace vyk {

class ZqResponse {
 public:
  ZqResponse(int status, std::string msg, std::string data_text)
      : zqStatus(status), zqMsg(std::move(msg)), data(std::move(data_text)) {}

  int getZqStatus() const { return zqStatus; }
  const std::string& getZqMsg() const { return zqMsg; }
  const std::string& getData() const { return data; }

  int zqStatus;
  std::string zqMsg;
  std::string data;
};

}  // namespace vyk

#endif  // VYK_READER_ZQ_RESPONSE_H_
