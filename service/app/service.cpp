#include "service/app/service.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/access/origin_decisions.h"
#include "service/commands/card_watcher.h"
#include "service/commands/command_handler.h"
#include "service/commands/reader_queue.h"
#include "service/http/server.h"
#include "service/util/ip_address.h"
#include "service/util/json_string.h"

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

// Starts the serving thread, prints "SERVER START", tells `serving`, and waits for Ctrl-C or the
// serving thread's end, whichever comes first; returns the exit status.
int ServeUntilInterrupted(HttpServer& server, Console& console, HostCalls* host,
                          const std::function<void()>& serving_started) {
  std::atomic<bool> served{false};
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

  bool interrupted = false;
  interrupts.async_wait([&interrupted](const boost::system::error_code& error, int) {
    if (!error) interrupted = true;
  });
  while (!interrupted && !served) waiting.run_for(kJoinTimeout);
  if (!interrupted) {
    // Nobody is answered any more: the process ends, so that a supervisor starts it again.
    serving.join();
    if (host != nullptr) host->Stop();
    console.Err("vyk-server: the serving thread ended; the service stops");
    return kExitServingEnded;
  }

  server.Stop();
  console.Out("\nServer stopped\nProgram close ");
  // The request in hand is finished and answered first, unless the library holds it: then the
  // reader host is ended, its call answers COMMUNICATION_BREAK, and the stop goes on.
  const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
  while (!served && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (host != nullptr) host->Stop();
  serving.join();
  return 0;
}

}  // namespace

std::string ReaderStateJson(const HostState& state) {
  std::string json = "{\"state\":\"";
  switch (state.kind) {
    case HostState::Kind::kRunning:
      json += "running";
      break;
    case HostState::Kind::kRestarting:
      json += "restarting";
      break;
    case HostState::Kind::kStopped:
      json += "stopped";
      break;
  }
  json += "\",\"faults\":" + std::to_string(state.faults) + ",\"lastFailure\":";
  AppendJsonString(json, state.last_failure);
  if (state.kind == HostState::Kind::kRestarting) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        state.next_start - std::chrono::steady_clock::now());
    json += ",\"nextStartInMs\":" + std::to_string(std::max<std::int64_t>(0, wait.count()));
  }
  json += "}";
  return json;
}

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
    line += AddressText(address);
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
  const Settings& settings = context.settings;
  if (!settings.commands.response_type) {
    context.console.Err(
        "vyk-server: warning: constants.xml has no RESPONSE_TYPE, so every command fails "
        "before the reader is called and is answered with an empty body");
  }
  // Every library call is a job of the reader thread, never of the serving thread.
  ReaderQueue reader_thread;
  CommandHandler commands(settings.commands, context.reader, reader_thread, context.console);
  CardWatcher watcher(context.reader, reader_thread);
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
                      (endpoint.address().is_v4() && e.endpoint().address().is_v6()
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
  if (context.host != nullptr) {
    server.ShowReaderState([host = context.host] { return ReaderStateJson(host->state()); });
  }
  const int status = ServeUntilInterrupted(server, context.console, context.host, serving);
  // The jobs left hold the handler and the watcher.
  reader_thread.Finish();
  return status;
}

}  // namespace vyk
