#include "service/service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <string>
#include <thread>

#include "service/int_text.h"

namespace vyk {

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

void init_HTTP_server(const ConfigTable& config, ServiceContext& context,
                      std::atomic<bool>& my_shut_event) {
  HttpServer httpd(ServerPort(config), context);
  run_http_server(httpd, context, my_shut_event);
}

void handler_server(HttpServer& httpd, ServiceContext& context,
                    const std::atomic<bool>& my_shut_event) {
  try {
    httpd.Serve(my_shut_event);
  } catch (const std::exception& e) {
    context.console.Err(std::string("serving stopped: ") + e.what());
  }
}

void run_http_server(HttpServer& httpd, ServiceContext& context, std::atomic<bool>& my_shut_event) {
  // Ctrl-C arrives as SIGINT here and through the console-control handler on Windows; either way
  // the signal set turns it into a completion on this thread. It is in place before
  // "SERVER START", so a Ctrl-C right after it cannot kill the process unannounced.
  boost::asio::io_context waiting;
  boost::asio::signal_set interrupts(waiting, SIGINT);
  std::thread serv(
      [&httpd, &context, &my_shut_event] { handler_server(httpd, context, my_shut_event); });
  context.console.Out("SERVER START");

  bool interrupted = false;
  interrupts.async_wait([&interrupted](const boost::system::error_code& error, int) {
    if (!error) interrupted = true;
  });
  while (!interrupted) waiting.run_for(JOIN_TIMEOUT);

  httpd.Stop();
  context.console.Out("\nServer stopped\nProgram close ");
  my_shut_event = true;
  serv.join();
}

}  // namespace vyk
