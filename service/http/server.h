// The HTTP server: a listening socket (on every local IPv4 address, or on the one address it is
// given) and the connections it has accepted, all driven by one thread.
//
// A fast path, fenced here and in native_socket*.cpp: most requests are all there when their
// connection is accepted, and those are read, answered and closed at once with plain socket
// calls (accept, one read, one send, close), sparing them the event loop's registration, timers
// and completion handlers (bench/README.md has what it measures). The end-to-end and hostile-client
// tests drive both paths (whole requests, and requests that trickle in). A connection whose request
// is not complete yet waits in the event loop instead, where many may wait at once, so a client
// that sends slowly or not at all holds up nobody; while any waits, the event loop also takes the
// new connections. Each complete request is handled synchronously, on the serving thread, one at a
// time, so the reader library is only ever called from that thread.
#ifndef VYK_SERVICE_HTTP_SERVER_H_
#define VYK_SERVICE_HTTP_SERVER_H_

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "service/http/card_events.h"
#include "service/http/event_stream.h"
#include "service/http/exchange.h"
#include "service/http/native_socket.h"
#include "service/http/origin_policy.h"
#include "service/http/request_router.h"
#include "service/http/server_limits.h"

namespace vyk {

class Connection;

class HttpServer {
 public:
  // Opens, binds and listens on `endpoint` (an unspecified address: every local address of its
  // family); throws boost::system::system_error when it cannot. Serves the pages `origins` lets
  // through. Forms go to `forms`, lines to `console`; both must outlive the server.
  HttpServer(const boost::asio::ip::tcp::endpoint& endpoint, OriginPolicy origins,
             FormHandler& forms, Console& console, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  const boost::asio::ip::address& address() const { return address_; }
  const OriginPolicy& origins() const { return origins_; }

  // Before Serve: GET /events opens a card event stream fed by `events`, which must outlive the
  // server. Without it, GET /events gets the empty answer of every GET.
  void ServeCardEvents(CardEvents& events) { streams_.SetSource(events); }

  // Serves until Stop has run and the last reply is out. Call on the serving thread only.
  void Serve();

  // Any thread: stops taking connections (the listening socket is closed when the server is
  // destroyed) and closes the connections still waiting for their request. A request being
  // handled is finished and answered first. Returns once the open event streams have ended (or
  // after StreamLimits::close_wait, when the serving thread is held up).
  void Stop();

 private:
  friend class Connection;

  // Sockets bound to io_'s own executor type: no type-erased executor to carry per operation.
  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
  using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, Executor>;

  bool Stopping() const;
  // Accepts and serves directly until a connection has to wait or the server stops.
  void ServeDirect();
  // Serves one accepted connection; false when it was handed to the event loop.
  bool ServeAccepted(const native::Accepted& accepted);
  // Tells the exchange where its connection came in, when the origin policy needs it.
  void NoteLocalAddress(Exchange& exchange, native::Socket socket) const;
  // Moves a connection and its exchange into the event loop.
  void Park(native::Socket socket, Exchange exchange, Step next, std::size_t sent);
  // Runs the event loop until no connection waits any more.
  void ServeWaiting();
  void CloseWaiting();
  // Lets the longest-waiting connection go when there are too many.
  void MakeRoom();

  void Accept();
  void OnAccept(const boost::system::error_code& error, Socket socket);
  void Forget(std::list<Connection*>::iterator position);
  // One timer for all waiting connections, so that a read costs no timer work of its own.
  void CheckDeadlines();

  // Event streams (event_stream.h). The direct path waits for the listening socket no longer
  // than the streams' next tick; the event loop ticks them with a timer while it runs.
  bool AwaitConnectionOrTickStreams();
  void OpenStream(native::Socket socket, const std::string& header, std::string client);
  void TickStreamsInEventLoop();
  void CloseStreams();
  // Tells a waiting Stop whether streams are open.
  void NoteStreamsOpen(bool open);

  // Declared first so that it outlives the connections that io_ still holds when destroyed.
  std::list<Connection*> connections_;  // oldest first; each removes itself when it ends
  const ServerLimits limits_;
  const OriginPolicy origins_;
  HttpDate date_;
  ServingContext context_;
  boost::asio::io_context io_;
  Acceptor acceptor_;
  native::Socket listener_{};  // acceptor_'s, open until the destructor: Stop may use it any time
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer deadline_timer_;
  boost::asio::steady_timer stream_timer_;
  bool deadlines_checked_ = false;       // the deadline timer is running
  boost::asio::ip::tcp::endpoint peer_;  // of the connection being accepted
  boost::beast::flat_buffer spare_;      // reused by the requests served directly
  // The last peer served directly and its text: clients on one machine come from one address.
  std::array<unsigned char, 16> last_peer_{};
  bool last_peer_v6_ = false;
  std::string last_peer_text_ = "0.0.0.0";
  boost::asio::ip::address address_;  // listened on
  boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();
  std::uint16_t port_ = 0;
  bool closing_down_ = false;  // in the destructor: connections end without looking around
  std::atomic<bool> stop_requested_{false};

  EventStreams streams_;
  std::mutex streams_mutex_;  // guards streams_open_, for Stop
  std::condition_variable streams_closed_;
  bool streams_open_ = false;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_SERVER_H_
