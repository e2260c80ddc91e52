// Start-up and the service loop: configuration, the reader library, the HTTP server and the
// serving thread, until Ctrl-C.
#ifndef VYK_SERVICE_SERVICE_H_
#define VYK_SERVICE_SERVICE_H_

#include <atomic>
#include <chrono>

#include "service/config.h"
#include "service/http_server.h"
#include "service/post_handler.h"

namespace vyk {

// The slice in which the main thread waits, so that Ctrl-C is noticed within it.
constexpr std::chrono::milliseconds JOIN_TIMEOUT{100};

// Creates the server on "SERVER_PORT" and serves through run_http_server; returns when the
// service has stopped. Throws when the port is unusable.
void init_HTTP_server(const ConfigTable& config, ServiceContext& context,
                      std::atomic<bool>& my_shut_event);

// Starts the serving thread, prints "SERVER START", and waits for Ctrl-C.
void run_http_server(HttpServer& httpd, ServiceContext& context, std::atomic<bool>& my_shut_event);

// The serving thread's body.
void handler_server(HttpServer& httpd, ServiceContext& context,
                    const std::atomic<bool>& my_shut_event);

// "SERVER_PORT" as a port number; throws ConfigError when absent or unusable.
std::uint16_t ServerPort(const ConfigTable& config);

}  // namespace vyk

#endif  // VYK_SERVICE_SERVICE_H_
