// Start-up and the service loop: the HTTP server on the configured port, the serving thread,
// and the wait for Ctrl-C on the main thread.
#ifndef VYK_SERVICE_APP_SERVICE_H_
#define VYK_SERVICE_APP_SERVICE_H_

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reader/host_calls.h"
#include "reader/vyk_reader.h"
#include "service/access/origin_policy.h"
#include "service/app/config.h"
#include "service/util/console.h"

namespace vyk {

// The slice in which the main thread waits, so that Ctrl-C is noticed within it.
inline constexpr std::chrono::milliseconds kJoinTimeout{100};

// After Ctrl-C, how long the request in hand has to finish before the reader host is ended.
inline constexpr std::chrono::milliseconds kStopGrace{500};
// The exit status when the serving thread ends by itself (its reason is on the console).
inline constexpr int kExitServingEnded = 1;

// The exit status when the settings are unusable (a ConfigError): starting again cannot help, so
// the service manager leaves it stopped (sysexits.h's EX_CONFIG).
inline constexpr int kExitBadSettings = 78;

// The configured address and port cannot be listened on (in use, or not this machine's yet): a
// later start may succeed.
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The process-wide objects, made once by main. `host` is the reader host the reader's calls go
// to; null where this platform has no reader library.
struct ServiceContext {
  const Settings& settings;
  VykReader& reader;
  Console& console;
  HostCalls* host = nullptr;
};

// The reader library's state as the console page shows it (GET /console/reader):
// {"state":"running|restarting|stopped","faults":N,"lastFailure":"...","nextStartInMs":N}.
std::string ReaderStateJson(const HostState& state);

// The start-up line that says who can reach the service: where it listens and which pages may
// call it. `ask_console` is the console page's address in ask mode, empty otherwise.
std::string ExposureLine(const boost::asio::ip::tcp::endpoint& listening, bool address_given,
                         const OriginPolicy& origins, std::string_view ask_console = {});

// The start-up line that names the reader library file the service loads, `file` relative to the
// working directory: its full path and, when it is a link (Debian's update-alternatives), the
// file it leads to in the end, or that nothing is there.
std::string LibraryLine(const std::string& file);

// Lines for the console at start: "null" listed in "ALLOWED_ORIGINS" lets sandboxed frames and
// files call.
std::vector<std::string> OriginWarnings(const OriginPolicy& policy);

// Opens the server where the context's settings say, starts the serving
// thread, prints "SERVER START", calls `serving` (when given), and serves until Ctrl-C; then
// prints the stop texts and returns 0 once the last reply is out. Should the serving thread end
// by itself, it returns kExitServingEnded at once. Throws ConfigError for an unusable
// ORIGINS_FILE, ListenError when the address and port cannot be listened on.
int RunService(ServiceContext& context, const std::function<void()>& serving = {});

}  // namespace vyk

#endif  // VYK_SERVICE_APP_SERVICE_H_
