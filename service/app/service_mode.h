// The program as a system service, where the system has such a thing (Windows: the Service
// Control Manager). Elsewhere the service manager starts the plain program (a systemd unit) and
// none of these options exist.
#ifndef VYK_SERVICE_APP_SERVICE_MODE_H_
#define VYK_SERVICE_APP_SERVICE_MODE_H_

#include <functional>
#include <optional>

namespace vyk {

// The program's ordinary run, Ctrl-C included: it calls `serving` once it serves, and returns the
// exit status.
using ServeFunction = int (*)(const std::function<void()>& serving);

// Answers the service options, or nullopt when `option` is not one of them:
//   --service                 run `serve` as the service started by the service manager
//   --install-service [--port=N]   register the service (automatic start) and start it
//   --remove-service          stop the service and remove it
std::optional<int> AnswerServiceOption(int argc, char** argv, ServeFunction serve);

// The service options for the usage line: " | --install-service | ..." or empty.
const char* ServiceOptionsUsage();

}  // namespace vyk

#endif  // VYK_SERVICE_APP_SERVICE_MODE_H_
