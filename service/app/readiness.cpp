#include "service/app/readiness.h"

#if defined(VYK_WITH_SYSTEMD)
#include <systemd/sd-daemon.h>
#endif

namespace vyk {

#if defined(VYK_WITH_SYSTEMD)
// A no-op without $NOTIFY_SOCKET (started by hand, or by a unit of another Type).
void TellReady(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }
#else
void TellReady(const std::string& /*status*/) {}
#endif

}  // namespace vyk
