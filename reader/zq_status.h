// Names of the reader library's status codes, as clients read them in every reply.
#ifndef VYK_READER_ZQ_STATUS_H_
#define VYK_READER_ZQ_STATUS_H_

#include <map>
#include <stdexcept>
#include <string>

namespace vyk {

// A status code the table has no name for. what() is the code in decimal.
class UnknownStatus : public std::runtime_error {
 public:
  explicit UnknownStatus(int code) : std::runtime_error(std::to_string(code)) {}
};

// The fixed table of status names, built on first use and never changed.
const std::map<int, std::string>& StatusNames();

// The name of `code`; throws UnknownStatus when it has none.
const std::string& StatusName(int code);

}  // namespace vyk

#endif  // VYK_READER_ZQ_STATUS_H_
