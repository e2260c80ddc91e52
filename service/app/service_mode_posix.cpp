// No service mode of the program's own: a systemd unit (or launchd) starts it as it is.
#include "service/app/service_mode.h"

namespace vyk {

std::optional<int> AnswerServiceOption(int /*argc*/, char** /*argv*/, ServeFunction /*serve*/) {
  return std::nullopt;
}

const char* ServiceOptionsUsage() { return ""; }

}  // namespace vyk
