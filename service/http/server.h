// The HTTP server: a listening socket (on every local IPv4 address, or on the one address it is
// given, and on [::1] beside either that takes in 127.0.0.1) and the connections it has accepted,
// all driven by one thread's event loop. Each connection reads its request with a deadline, then
// gets its reply; a command's reader calls are a job of the reader thread, and its reply is
// written on the serving thread once the job is done (Step::kWait). A client that sends slowly or
// not at all holds up nobody.
#ifndef VYK_SERVICE_HTTP_SERVER_H_
#define VYK_SERVICE_HTTP_SERVER_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/access/access.h"
#include "service/access/consent.h"
#include "service/access/origin_policy.h"
#include "service/http/card_events.h"
#include "service/http/event_stream.h"
#include "service/http/request_router.h"
#include "service/http/server_limits.h"
#include "service/util/ip_address.h"

namespace vyk {

class Connection;

// The server cannot listen on `endpoint`; what() says which step failed and why.
class ListenFailure : public std::runtime_error {
 public:
  ListenFailure(const boost::system::system_error& error, boost::asio::ip::tcp::endpoint endpoint)
      : std::runtime_error(error.what()), code_(error.code()), endpoint_(std::move(endpoint)) {}
  const boost::system::error_code& code() const { return code_; }
  const boost::asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }
  // "127.0.0.1 port 9199", "[::1] port 9199".
  std::string where() const {
    return AddressText(endpoint_.address()) + " port " + std::to_string(endpoint_.port());
  }

 private:
  boost::system::error_code code_;
  boost::asio::ip::tcp::endpoint endpoint_;
};

class HttpServer {
 public:
  // Opens, binds and listens on `endpoint` (an unspecified address: every local address of its
  // family), and on [::1] beside 127.0.0.1 or 0.0.0.0 where the machine has IPv6; throws
  // ListenFailure when it cannot, [::1] taken by another program included. Serves the pages
  // `origins` lets through. Forms go to `forms`, lines to `console`; both must outlive the server.
  HttpServer(const boost::asio::ip::tcp::endpoint& endpoint, OriginPolicy origins,
             FormHandler& forms, Console& console, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  const boost::asio::ip::address& address() const { return address_; }
  // Every address listened on: the one asked for, and [::1] beside 127.0.0.1 or 0.0.0.0 where
  // the machine has it.
  const std::vector<boost::asio::ip::address>& addresses() const { return addresses_; }
  const OriginPolicy& origins() const { return origins_; }

  // Before Serve: GET /events opens a card event stream fed by `events`, which must outlive the
  // server. Without it, GET /events gets the empty answer of every GET.
  void ServeCardEvents(CardEvents& events) { streams_.SetSource(events); }
  // Before Serve: ask mode, with the person's decisions in `decisions`, which must outlive the
  // server (consent.h). The console page is served either way.
  void AskNewOrigins(OriginDecisions& decisions) { consent_.Ask(decisions); }
  const Consent& consent() const { return consent_; }
  // Before Serve: what the console page shows of the reader library (GET /console/reader), a
  // JSON object made on the serving thread.
  void ShowReaderState(std::function<std::string()> state) {
    context_.reader_state = std::move(state);
  }

  // Serves until Stop has run and the last reply is out. Call on the serving thread only.
  void Serve();

  // Any thread: stops taking connections, closes the connections still waiting for their
  // request and ends the event streams (within StreamLimits::close_wait); Serve returns then. A
  // request being handled is finished and answered first.
  void Stop();

 private:
  friend class Connection;
  using Acceptor = boost::asio::ip::tcp::acceptor;
  using Socket = boost::asio::ip::tcp::socket;

  void Listen(const boost::asio::ip::tcp::endpoint& endpoint);
  void Accept(Acceptor& acceptor);
  void OnAccept(Acceptor& acceptor, const boost::system::error_code& error, Socket socket);
  // Lets the longest-waiting connection go when there are too many.
  void MakeRoom();
  // On the serving thread, after Stop.
  void CloseDown();

  const ServerLimits limits_;
  const OriginPolicy origins_;
  Consent consent_;
  AccessDesk access_;
  HttpDate date_;
  ServingContext context_;
  // Declared before io_: the connections that io_ still holds when destroyed remove themselves.
  std::list<Connection*> connections_;  // oldest first; each removes itself when it ends
  // Sockets and timers are only ever touched on the serving thread (Stop posts its work there).
  boost::asio::io_context io_;
  std::list<Acceptor> acceptors_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer close_timer_;
  boost::asio::ip::address address_;  // asked for
  std::vector<boost::asio::ip::address> addresses_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_requested_{false};

  EventStreams streams_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_SERVER_H_
