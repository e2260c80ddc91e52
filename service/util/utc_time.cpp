#include "service/util/utc_time.h"

namespace vyk {

std::tm UtcTimeOf(std::time_t t) {
  std::tm parts{};
#if defined(_WIN32)
  gmtime_s(&parts, &t);
#else
  gmtime_r(&t, &parts);
#endif
  return parts;
}

}  // namespace vyk
