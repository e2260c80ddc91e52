#include "service/app/service.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <string>
#include <thread>

#include "service/commands/card_watcher.h"
#include "service/commands/command_handler.h"
#include "service/form/int_text.h"
#include "service/http/server.h"

namespace vyk {
namespace {

std::optional<std::string> ConfigValue(const ConfigTable& config, std::string_view key) {
  const std::string* value = FindConfig(config, key);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

// The serving thread's body.
void Serve(HttpServer& server, Console& console, const std::atomic<bool>& stop_requested) {
  try {
    server.Serve(stop_requested);
  } catch (const std::exception& e) {
    console.Err(std::string("serving stopped: ") + e.what());
  }
}

// Starts the serving thread, prints "SERVER START", and waits for Ctrl-C.
void ServeUntilInterrupted(HttpServer& server, Console& console) {
  std::atomic<bool> stop_requested{false};
  // Ctrl-C arrives as SIGINT here and through the console-control handler on Windows; either way
  // the signal set turns it into a completion on this thread. It is in place before
  // "SERVER START", so a Ctrl-C right after it cannot kill the process unannounced.
  boost::asio::io_context waiting;
  boost::asio::signal_set interrupts(waiting, SIGINT);
  std::thread serving(
      [&server, &console, &stop_requested] { Serve(server, console, stop_requested); });
  console.Out("SERVER START");

  bool interrupted = false;
  interrupts.async_wait([&interrupted](const boost::system::error_code& error, int) {
    if (!error) interrupted = true;
  });
  while (!interrupted) waiting.run_for(kJoinTimeout);

  server.Stop();
  console.Out("\nServer stopped\nProgram close ");
  stop_requested = true;
  serving.join();
}

}  // namespace

std::uint16_t ServerPort(const ConfigTable& config) {
  const std::string* text = FindConfig(config, "SERVER_PORT");
  if (text == nullptr) throw ConfigError("constants.xml has no SERVER_PORT entry");
  const std::optional<IntegerText> value = ParseIntegerText(*text);
  const std::optional<std::int64_t> port = value ? ToInt64(*value) : std::nullopt;
  if (!port || *port < 0 || *port > 65535) {
    throw ConfigError("SERVER_PORT is not a port number from 0 to 65535");
  }
  return static_cast<std::uint16_t>(*port);
}

std::chrono::milliseconds CardPollInterval(const ConfigTable& config) {
  constexpr std::chrono::milliseconds kDefault{250};
  constexpr std::int64_t kShortest = 20;
  constexpr std::int64_t kLongest = 3'600'000;  // an hour: beyond, nobody is watching
  const std::string* text = FindConfig(config, "CARD_POLL_MS");
  if (text == nullptr) return kDefault;
  const std::optional<IntegerText> value = ParseIntegerText(*text);
  const std::optional<std::int64_t> ms = value ? ToInt64(*value) : std::nullopt;
  if (!ms) throw ConfigError("CARD_POLL_MS is not a whole number of milliseconds");
  return std::chrono::milliseconds{std::clamp(*ms, kShortest, kLongest)};
}

CommandSettings CommandSettingsOf(const ConfigTable& config) {
  return {ConfigValue(config, "RESPONSE_TYPE"), ConfigValue(config, "BLOCK_ADDRESS")};
}

void RunService(ServiceContext& context) {
  const CommandSettings settings = CommandSettingsOf(context.config);
  CommandHandler commands(settings, context.reader, context.console);
  CardWatcher watcher(context.reader);
  ServerLimits limits;
  limits.streams.poll_interval = CardPollInterval(context.config);
  HttpServer server(ServerPort(context.config), commands, context.console, limits);
  server.ServeCardEvents(watcher);
  ServeUntilInterrupted(server, context.console);
}

}  // namespace vyk
