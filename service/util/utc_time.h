// The calendar parts of a time in UTC.
#ifndef VYK_SERVICE_UTIL_UTC_TIME_H_
#define VYK_SERVICE_UTIL_UTC_TIME_H_

#include <ctime>

namespace vyk {

// The calendar parts of `t` in UTC; the one place the platforms differ in how to get them.
std::tm UtcTimeOf(std::time_t t);

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_UTC_TIME_H_
