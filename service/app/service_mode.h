// The program as a system service, where the system has such a thing (Windows: the Service
// Control Manager). Elsewhere the service manager starts the plain program (a systemd unit) and
// none of these options exist.
#ifndef VYK_SERVICE_APP_SERVICE_MODE_H_
#define VYK_SERVICE_APP_SERVICE_MODE_H_

#include <optional>

namespace vyk {

// Answers the service options, or nullopt when `option` is not one of them:
//   --service                 run `serve` as the service started by the service manager
//   --install-service [--port=N]   register the service (automatic start) and start it
//   --remove-service          stop the service and remove it
// `serve` is the program's ordinary run, Ctrl-C included; it returns the exit status.
std::optional<int> AnswerServiceOption(int argc, char** argv, int (*serve)());

// The service options for the usage line: " | --install-service | ..." or empty.
const char* ServiceOptionsUsage();

}  // namespace vyk

#endif  // VYK_SERVICE_APP_SERVICE_MODE_H_
