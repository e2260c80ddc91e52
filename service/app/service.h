// Start-up and the service loop: the HTTP server on the configured port, the serving thread,
// and the wait for Ctrl-C on the main thread.
#ifndef VYK_SERVICE_APP_SERVICE_H_
#define VYK_SERVICE_APP_SERVICE_H_

#include <chrono>
#include <cstdint>

#include "reader/vyk_reader.h"
#include "service/app/config.h"
#include "service/commands/settings.h"
#include "service/util/console.h"

namespace vyk {

// The slice in which the main thread waits, so that Ctrl-C is noticed within it.
inline constexpr std::chrono::milliseconds kJoinTimeout{100};

// The process-wide objects, made once by main.
struct ServiceContext {
  const ConfigTable& config;
  VykReader& reader;
  Console& console;
};

// "SERVER_PORT" as a port number; throws ConfigError when absent or unusable.
std::uint16_t ServerPort(const ConfigTable& config);

// "CARD_POLL_MS": how often the card event streams' watcher looks at the reader; 250 ms when
// absent, at least 20 ms. Throws ConfigError when it is not a whole number.
std::chrono::milliseconds CardPollInterval(const ConfigTable& config);

// What the commands read from the configuration.
CommandSettings CommandSettingsOf(const ConfigTable& config);

// Opens the server on "SERVER_PORT", starts the serving thread, prints "SERVER START" and serves
// until Ctrl-C; then prints the stop texts and returns once the last reply is out. Throws when
// the port is unusable.
void RunService(ServiceContext& context);

}  // namespace vyk

#endif  // VYK_SERVICE_APP_SERVICE_H_
