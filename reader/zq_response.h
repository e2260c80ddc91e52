// The result of one reader operation: the status of its last library call, that status's name
// and the operation's data text.
#ifndef VYK_READER_ZQ_RESPONSE_H_
#define VYK_READER_ZQ_RESPONSE_H_

#include <string>

namespace vyk {

struct ZqResponse {
  int status = 0;
  std::string status_name;  // as clients read it in every reply
  std::string data;
};

}  // namespace vyk

#endif  // VYK_READER_ZQ_RESPONSE_H_
