// Wall-clock texts for replies and access lines, formatted once per second.
#ifndef VYK_SERVICE_HTTP_HTTP_DATE_H_
#define VYK_SERVICE_HTTP_HTTP_DATE_H_

#include <ctime>
#include <string>

namespace vyk {

class HttpDate {
 public:
  // "Tue, 15 Dec 2026 05:49:55 GMT", for the Date header.
  const std::string& header() { return Refresh().header_; }
  // "15/Dec/2026:05:49:55 +0000", for access lines.
  const std::string& log() { return Refresh().log_; }

 private:
  HttpDate& Refresh();

  std::time_t second_ = -1;
  std::string header_;
  std::string log_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_HTTP_DATE_H_
