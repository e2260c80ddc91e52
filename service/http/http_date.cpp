#include "service/http/http_date.h"

#include <array>
#include <cstdio>

#include "service/util/utc_time.h"

namespace vyk {

HttpDate& HttpDate::Refresh() {
  const std::time_t now = std::time(nullptr);
  if (now == second_) return *this;
  second_ = now;
  const std::tm parts = UtcTimeOf(now);
  // Fixed English names: the C locale's, whatever the machine's locale is.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[parts.tm_wday], parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  header_ = buffer.data();
  std::snprintf(buffer.data(), buffer.size(), "%02d/%s/%04d:%02d:%02d:%02d +0000", parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
  log_ = buffer.data();
  return *this;
}

}  // namespace vyk
