#include "service/app/service.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/commands/card_watcher.h"
#include "service/commands/command_handler.h"
#include "service/http/origin_decisions.h"
#include "service/http/server.h"
#include "service/util/ip_address.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vyk {
namespace {

// The serving thread's body.
void Serve(HttpServer& server, Console& console) {
  try {
    server.Serve();
  } catch (const std::exception& e) {
    console.Err(std::string("serving stopped: ") + e.what());
  }
}

// Ends the process while a library call is still running on the serving thread. Nothing of the
// abandoned library may run on the way out: Windows' ordinary exit would call its unload code
// (and its static destructors) after stopping that thread mid-call, which can crash or hang.
[[noreturn]] void EndAtOnce(int status) {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  std::_Exit(status);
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

// Starts the serving thread, prints "SERVER START", tells `serving`, and waits for Ctrl-C or the
// serving thread's end, whichever comes first; returns the exit status.
int ServeUntilInterrupted(HttpServer& server, Console& console, const VykReader& reader,
                          const std::function<void()>& serving_started) {
  std::atomic<bool> served{false};
  LongCallWatch calls(reader, console);
  // Ctrl-C arrives as SIGINT here and through the console-control handler on Windows; either way
  // the signal set turns it into a completion on this thread. It is in place before
  // "SERVER START", so a Ctrl-C right after it cannot kill the process unannounced.
  boost::asio::io_context waiting;
  boost::asio::signal_set interrupts(waiting, SIGINT);
  std::thread serving([&server, &console, &served] {
    Serve(server, console);
    served = true;
  });
  console.Out("SERVER START");
  if (serving_started) serving_started();

  int interrupts_seen = 0;
  const auto await_interrupt = [&waiting, &interrupts, &interrupts_seen] {
    waiting.restart();  // it stopped when it ran out of work at the last Ctrl-C
    interrupts.async_wait([&interrupts_seen](const boost::system::error_code& error, int) {
      if (!error) ++interrupts_seen;
    });
  };
  await_interrupt();
  while (interrupts_seen == 0 && !served) {
    waiting.run_for(kJoinTimeout);
    calls.Look();
  }
  if (interrupts_seen == 0) {
    // Nobody is answered any more: the process ends, so that a supervisor starts it again.
    serving.join();
    console.Err("vyk-server: the serving thread ended; the service stops");
    return kExitServingEnded;
  }

  server.Stop();
  console.Out("\nServer stopped\nProgram close ");
  // The serving thread finishes the request in hand first. If the library holds it, a second
  // Ctrl-C gives the person at the console the last word.
  await_interrupt();
  while (!served) {
    waiting.run_for(kJoinTimeout);
    calls.Look();
    if (interrupts_seen < 2) continue;
    if (calls.InProgress()) {
      console.Err("vyk-server: ended at a second Ctrl-C; the reader library's " + calls.Describe());
      std::fflush(nullptr);
      EndAtOnce(kExitAbandonedCall);
    }
    interrupts_seen = 1;  // nothing holds the stop up: it ends by itself
    await_interrupt();
  }
  serving.join();
  return 0;
}

}  // namespace

std::vector<std::string> OriginWarnings(const OriginPolicy& policy) {
  std::vector<std::string> lines;
  const std::vector<std::string>& origins = policy.origins();
  if (std::find(origins.begin(), origins.end(), "null") != origins.end()) {
    lines.emplace_back(
        "vyk-server: warning: ALLOWED_ORIGINS lists null, so every sandboxed frame and every page "
        "opened as a file may call");
  }
  return lines;
}

std::string LibraryLine(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path path = fs::absolute(file, error).lexically_normal();
  std::string line = "vyk-server: reader library " + path.string();
  if (!fs::exists(path, error)) return line + " (no such file)";
  if (fs::is_symlink(path, error)) {
    const fs::path target = fs::canonical(path, error);
    if (!error) line += " (a link to " + target.string() + ")";
  }
  return line;
}

std::string ExposureLine(const boost::asio::ip::tcp::endpoint& listening, bool address_given,
                         const OriginPolicy& origins, std::string_view ask_console) {
  std::string line = "vyk-server: listening on ";
  const boost::asio::ip::address address = PlainAddress(listening.address());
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

int RunService(ServiceContext& context, const std::function<void()>& serving) {
  const Settings settings = SettingsOf(context.config);
  if (!settings.commands.response_type) {
    context.console.Err(
        "vyk-server: warning: constants.xml has no RESPONSE_TYPE, so every command fails "
        "before the reader is called and is answered with an empty body");
  }
  CommandHandler commands(settings.commands, context.reader, context.console);
  CardWatcher watcher(context.reader);
  ServerLimits limits;
  limits.streams.poll_interval = settings.card_poll_interval;
  const boost::asio::ip::tcp::endpoint& endpoint = settings.endpoint;
  // Ask mode: the person's decisions, read before the server opens (a bad file stops the start).
  std::optional<OriginDecisions> decisions;
  if (settings.ask_new_origins) {
    try {
      decisions.emplace(settings.origins_file);
    } catch (const OriginsFileError& e) {
      throw ConfigError(std::string("ORIGINS_FILE ") + e.what(), "ORIGINS_FILE");
    }
  }
  std::optional<HttpServer> opened;
  try {
    opened.emplace(endpoint, settings.origins, commands, context.console, limits);
  } catch (const ListenFailure& e) {
    throw ListenError("cannot listen on " + e.where() +
                      (settings.listen_address_given ? " (LISTEN_ADDRESS and SERVER_PORT): "
                                                     : " (SERVER_PORT): ") +
                      e.what() +
                      (endpoint.address().is_v4() && e.where().front() == '['
                           ? std::string("; another program holds that address, and pages "
                                         "that name localhost would reach it instead")
                           : std::string()));
  }
  HttpServer& server = *opened;
  server.ServeCardEvents(watcher);
  if (decisions) server.AskNewOrigins(*decisions);
  for (const std::string& warning : OriginWarnings(server.origins())) context.console.Err(warning);
  context.console.Err(ExposureLine({server.address(), server.port()}, settings.listen_address_given,
                                   server.origins(),
                                   decisions ? server.consent().ConsoleUrl() : std::string()));
  return ServeUntilInterrupted(server, context.console, context.reader, serving);
}

}  // namespace vyk
