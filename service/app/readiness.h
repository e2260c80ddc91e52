// Readiness for the service manager that waits for it: systemd's Type=notify units hear
// "READY=1" (sd_notify) once the service listens, so that "systemctl start" and "restart" return
// only then. Where the program runs without such a manager it does nothing.
#ifndef VYK_SERVICE_APP_READINESS_H_
#define VYK_SERVICE_APP_READINESS_H_

#include <string>

namespace vyk {

// Tells the service manager that the service listens; `status` is the one-line state it shows
// (systemctl status). Call it once, after the server is open.
void TellReady(const std::string& status);

}  // namespace vyk

#endif  // VYK_SERVICE_APP_READINESS_H_
