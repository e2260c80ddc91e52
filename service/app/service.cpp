#include "service/app/service.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "service/app/origin_settings.h"
#include "service/commands/card_watcher.h"
#include "service/commands/command_handler.h"
#include "service/form/int_text.h"
#include "service/http/origin_decisions.h"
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

using Clock = std::chrono::steady_clock;

std::string Seconds(Clock::duration elapsed) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + " s";
}

// Watches the reader library's calls from the main thread, which wakes every kJoinTimeout: a
// call that runs long is reported (at kLongCallReport, then every kLongCallReport more) and so
// is its end. It costs the serving thread nothing but two stores per call.
class LongCallWatch {
 public:
  LongCallWatch(const VykReader& reader, Console& console) : reader_(reader), console_(console) {}

  void Look() {
    const Clock::time_point now = Clock::now();
    const std::uint64_t call = reader_.CallInProgress();
    if (call != call_) {
      if (reports_ > 0) {
        console_.Err(std::string("vyk-server: the reader library's ") + VykReader::CallName(call_) +
                     " returned after " + Seconds(now - since_));
      }
      call_ = call;
      since_ = now;
      reports_ = 0;
      return;
    }
    if (call_ == 0 || now - since_ < kLongCallReport * (reports_ + 1)) return;
    ++reports_;
    console_.Err(std::string("vyk-server: the reader library's ") + VykReader::CallName(call_) +
                 " has been running for " + Seconds(now - since_) +
                 "; every client waits for it (a second Ctrl-C after the first ends the "
                 "service at once)");
    console_.Flush();
  }

  // A call is running now, and its name and duration as the last words of the process.
  bool InProgress() const { return reader_.CallInProgress() != 0; }
  std::string Describe() const {
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since_).count() / 100;
    return std::string(VykReader::CallName(reader_.CallInProgress())) + " had been running for " +
           std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  }

 private:
  const VykReader& reader_;
  Console& console_;
  std::uint64_t call_ = 0;
  Clock::time_point since_;
  int reports_ = 0;
};

// Starts the serving thread, prints "SERVER START", and waits for Ctrl-C.
void ServeUntilInterrupted(HttpServer& server, Console& console, const VykReader& reader) {
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> served{false};
  LongCallWatch calls(reader, console);
  // Ctrl-C arrives as SIGINT here and through the console-control handler on Windows; either way
  // the signal set turns it into a completion on this thread. It is in place before
  // "SERVER START", so a Ctrl-C right after it cannot kill the process unannounced.
  boost::asio::io_context waiting;
  boost::asio::signal_set interrupts(waiting, SIGINT);
  std::thread serving([&server, &console, &stop_requested, &served] {
    Serve(server, console, stop_requested);
    served = true;
  });
  console.Out("SERVER START");

  int interrupts_seen = 0;
  const auto await_interrupt = [&waiting, &interrupts, &interrupts_seen] {
    waiting.restart();  // it stopped when it ran out of work at the last Ctrl-C
    interrupts.async_wait([&interrupts_seen](const boost::system::error_code& error, int) {
      if (!error) ++interrupts_seen;
    });
  };
  await_interrupt();
  while (interrupts_seen == 0) {
    waiting.run_for(kJoinTimeout);
    calls.Look();
  }

  server.Stop();
  console.Out("\nServer stopped\nProgram close ");
  stop_requested = true;
  // The serving thread finishes the request in hand first. If the library holds it, a second
  // Ctrl-C gives the person at the console the last word.
  await_interrupt();
  while (!served) {
    waiting.run_for(kJoinTimeout);
    calls.Look();
    if (interrupts_seen < 2) continue;
    if (calls.InProgress()) {
      console.Err("vyk-server: ended at a second Ctrl-C; the reader library's " + calls.Describe());
      console.Flush();
      std::fflush(nullptr);
      std::_Exit(kExitAbandonedCall);
    }
    interrupts_seen = 1;  // nothing holds the stop up: it ends by itself
    await_interrupt();
  }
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

boost::asio::ip::tcp::endpoint ListenEndpoint(const ConfigTable& config, std::uint16_t port) {
  const std::string* text = FindConfig(config, "LISTEN_ADDRESS");
  if (text == nullptr) return {boost::asio::ip::address_v4::any(), port};
  const std::string_view trimmed = TrimAsciiSpace(*text);
  boost::system::error_code error;
  const boost::asio::ip::address address =
      boost::asio::ip::make_address(std::string(trimmed), error);
  // Windows' address parser also takes "[::1]" and "127.0.0.1:8080"; the value is an address
  // alone on every platform.
  const bool with_port_or_brackets =
      trimmed.find_first_of("[]") != std::string_view::npos ||
      (address.is_v4() && trimmed.find(':') != std::string_view::npos);
  if (error || with_port_or_brackets) {
    throw ConfigError("LISTEN_ADDRESS \"" + EscapeForLog(*text) +
                      "\" is not an IPv4 or IPv6 address (e.g. 127.0.0.1 or ::1)");
  }
  return {address, port};
}

OriginPolicy OriginPolicyOf(const ConfigTable& config) {
  const std::string* text = FindConfig(config, "ALLOWED_ORIGINS");
  if (text == nullptr) return {};
  try {
    return OriginPolicy::Parse(*text);
  } catch (const OriginPolicyError& e) {
    throw ConfigError(e.what());
  }
}

std::string ExposureLine(const boost::asio::ip::tcp::endpoint& listening, bool address_given,
                         const OriginPolicy& origins, std::string_view ask_console) {
  std::string line = "vyk-server: listening on ";
  boost::asio::ip::address address = listening.address();
  // ::ffff:127.0.0.1 is the IPv4 loopback address, reached from this machine only.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  if (!address_given) {
    line += "every local IPv4 address";
  } else if (address.is_unspecified()) {
    line += address.is_v4() ? "every local IPv4 address" : "every local address";
  } else {
    line += address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  }
  line += " port " + std::to_string(listening.port());
  if (!address_given || !address.is_loopback()) line += " (other machines can connect)";
  const std::size_t count = origins.origins().size();
  if (!ask_console.empty()) {
    line += "; pages you allow at " + std::string(ask_console);
    if (count > 0) {
      line += " and pages of " + std::to_string(count) + (count == 1 ? " origin" : " origins") +
              " may call (ASK_NEW_ORIGINS, ALLOWED_ORIGINS)";
    } else {
      line += " may call (ASK_NEW_ORIGINS)";
    }
  } else if (origins.EveryOrigin()) {
    line += "; pages of every origin may call (ALLOWED_ORIGINS not set)";
  } else {
    line += "; pages of " + std::to_string(count) + (count == 1 ? " origin" : " origins") +
            " may call (ALLOWED_ORIGINS)";
  }
  return line;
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
  const bool address_given = FindConfig(context.config, "LISTEN_ADDRESS") != nullptr;
  const boost::asio::ip::tcp::endpoint endpoint =
      ListenEndpoint(context.config, ServerPort(context.config));
  // Ask mode: the person's decisions, read before the server opens (a bad file stops the start).
  const OriginSettings origin_settings = OriginSettingsOf(context.config);
  std::optional<OriginDecisions> decisions;
  if (origin_settings.ask) {
    try {
      decisions.emplace(origin_settings.origins_file);
    } catch (const OriginsFileError& e) {
      throw ConfigError(std::string("ORIGINS_FILE ") + e.what());
    }
  }
  std::optional<HttpServer> opened;
  try {
    opened.emplace(endpoint, OriginPolicyOf(context.config), commands, context.console, limits);
  } catch (const boost::system::system_error& e) {
    const std::string where = endpoint.address().is_v6()
                                  ? "[" + endpoint.address().to_string() + "]"
                                  : endpoint.address().to_string();
    throw ConfigError("cannot listen on " + where + " port " + std::to_string(endpoint.port()) +
                      (address_given ? " (LISTEN_ADDRESS and SERVER_PORT): " : " (SERVER_PORT): ") +
                      e.what());
  }
  HttpServer& server = *opened;
  server.ServeCardEvents(watcher);
  if (decisions) server.AskNewOrigins(*decisions);
  for (const std::string& warning : OriginWarnings(server.origins())) context.console.Err(warning);
  context.console.Err(ExposureLine({server.address(), server.port()}, address_given,
                                   server.origins(),
                                   decisions ? server.consent().ConsoleUrl() : std::string()));
  ServeUntilInterrupted(server, context.console, context.reader);
}

}  // namespace vyk
