#include "service/http/server.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vyk {

namespace asio = boost::asio;
using boost::system::error_code;
using Tcp = asio::ip::tcp;

using Clock = std::chrono::steady_clock;

namespace {

// The peer's address as the access log shows it; inet_ntop would cost more than the request.
std::string AddressText(const std::array<unsigned char, 16>& bytes, bool v6) {
  if (v6) return asio::ip::address_v6(bytes).to_string();
  std::array<char, 16> text{};
  std::size_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned char byte = bytes[i];
    if (size != 0) text[size++] = '.';
    if (byte >= 100) text[size++] = static_cast<char>('0' + byte / 100);
    if (byte >= 10) text[size++] = static_cast<char>('0' + byte / 10 % 10);
    text[size++] = static_cast<char>('0' + byte % 10);
  }
  return {text.data(), size};
}

std::string AddressText(const Tcp::endpoint& peer) {
  const asio::ip::address address = peer.address();
  if (!address.is_v4()) return address.to_string();
  std::array<unsigned char, 16> bytes{};
  const asio::ip::address_v4::bytes_type v4 = address.to_v4().to_bytes();
  std::copy(v4.begin(), v4.end(), bytes.begin());
  return AddressText(bytes, false);
}

}  // namespace

// A connection waiting in the event loop, from the moment it has to wait to its close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer& server, HttpServer::Socket socket, Exchange exchange)
      : server_(server), socket_(std::move(socket)), exchange_(std::move(exchange)) {
    position_ = server_.connections_.insert(server_.connections_.end(), this);
  }
  ~Connection() { server_.Forget(position_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Goes on from `next`; for kSend, the first `sent` bytes of the reply are out already.
  void Start(Step next, std::size_t sent) {
    if (next == Step::kSend) return Send(sent);
    deadline_ = Clock::now() + server_.limits_.request_deadline;
    Do(next);
  }

  void Evict() {
    exchange_.Evict();
    Close();
  }

  bool receiving() const { return exchange_.receiving() && socket_.is_open(); }

  void CheckDeadline(Clock::time_point now) {
    if (now < deadline_ || !socket_.is_open()) return;
    exchange_.Expire();
    Close();
  }

  void Close() {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  void Do(Step next) {
    switch (next) {
      case Step::kRead:
        return Read();
      case Step::kSend:
        return Send(0);
      case Step::kClose:
        return Close();
      case Step::kStream:
        return HandOverToStreams();
    }
  }

  // The event streams send with plain non-blocking calls, apart from the event loop.
  void HandOverToStreams() {
    error_code error;
    socket_.non_blocking(true, error);
    if (error) return Close();
    native::Socket native_socket = socket_.release(error);
    if (error) {
      // Where the event loop cannot let go of a socket, the streams take a copy of it.
      const std::optional<native::Socket> copy = native::Duplicate(socket_.native_handle());
      Close();
      if (!copy) return;
      native_socket = *copy;
    }
    server_.OpenStream(native_socket, exchange_.reply(), exchange_.client());
  }

  void Read() {
    socket_.async_read_some(
        exchange_.ReadSpace(),
        [self = shared_from_this()](error_code error, std::size_t n) { self->OnRead(error, n); });
  }

  void OnRead(const error_code& error, std::size_t n) {
    if (error == asio::error::eof) return Do(exchange_.Ended());
    if (error) return Close();  // reset, closed by Stop or a deadline, and the like
    Do(exchange_.Received(n));
  }

  void Send(std::size_t sent) {
    deadline_ = Clock::now() + server_.limits_.request_deadline;
    asio::async_write(
        socket_, asio::buffer(exchange_.reply()) + sent,
        [self = shared_from_this()](error_code error, std::size_t) { self->OnSent(error); });
  }

  void OnSent(const error_code& error) {
    error_code ignored;
    if (error || (!exchange_.HasExtraBytes() && socket_.available(ignored) == 0)) return Close();
    Linger();
  }

  // Closing with unread bytes would reset the connection and could destroy the reply before the
  // client reads it; say we are done, then read what is left first, for a short while.
  void Linger() {
    error_code ignored;
    socket_.shutdown(Tcp::socket::shutdown_send, ignored);
    exchange_.DiscardInput();
    deadline_ = Clock::now() + server_.limits_.linger;
    Drain();
  }

  void Drain() {
    socket_.async_read_some(exchange_.ReadSpace(),
                            [self = shared_from_this()](error_code error, std::size_t) {
                              if (error) return self->Close();
                              self->Drain();
                            });
  }

  HttpServer& server_;
  HttpServer::Socket socket_;
  Exchange exchange_;
  Clock::time_point deadline_;
  std::list<Connection*>::iterator position_;
};

HttpServer::HttpServer(const Tcp::endpoint& endpoint, OriginPolicy origins, FormHandler& forms,
                       Console& console, ServerLimits limits)
    : limits_(limits),
      origins_(std::move(origins)),
      consent_(origins_, console),
      context_{forms, console, date_, limits_, origins_},
      // Sockets and timers are only ever touched on the serving thread (Stop posts its work
      // there), so their operations need no locks.
      io_(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO),
      acceptor_(io_),
      retry_timer_(io_),
      deadline_timer_(io_),
      stream_timer_(io_),
      streams_(limits_.streams, console) {
  context_.streams = &streams_;
  protocol_ = endpoint.protocol();
  address_ = endpoint.address();
  acceptor_.open(protocol_);
  acceptor_.set_option(Tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(static_cast<int>(limits_.max_connections));
  listener_ = acceptor_.native_handle();
  native::PrepareListener(listener_, limits_.tick);
  port_ = acceptor_.local_endpoint().port();
  consent_.Listen({{address_, port_}});
  context_.consent = &consent_;
}

HttpServer::~HttpServer() { closing_down_ = true; }

bool HttpServer::Stopping() const { return stop_requested_; }

void HttpServer::Serve() {
  while (!Stopping()) {
    ServeDirect();
    if (!connections_.empty()) ServeWaiting();
  }
  CloseStreams();
  context_.console.Flush();
}

void HttpServer::Stop() {
  stop_requested_ = true;
  native::Interrupt(listener_);
  asio::post(io_, [this] { CloseWaiting(); });
  std::unique_lock<std::mutex> lock(streams_mutex_);
  streams_closed_.wait_for(lock, limits_.streams.close_wait, [this] { return !streams_open_; });
}

void HttpServer::ServeDirect() {
  // The event loop's accepts leave the listening socket non-blocking.
  error_code ignored;
  acceptor_.native_non_blocking(false, ignored);
  while (!Stopping()) {
    if (!streams_.empty() && !AwaitConnectionOrTickStreams()) continue;
    error_code error;
    const std::optional<native::Accepted> accepted = native::Accept(listener_, limits_.tick, error);
    if (!accepted) {
      context_.console.Flush();
      if (error && !Stopping()) {
        // Out of descriptors or the like: try again shortly rather than spin.
        context_.console.Err("accept failed: " + error.message());
        std::this_thread::sleep_for(limits_.accept_retry);
      }
      continue;
    }
    if (Stopping()) {
      native::Close(accepted->socket);
      return;
    }
    if (!ServeAccepted(*accepted)) return;
  }
}

bool HttpServer::ServeAccepted(const native::Accepted& accepted) {
  const native::Socket socket = accepted.socket;
  if (accepted.peer != last_peer_ || accepted.v6 != last_peer_v6_) {
    last_peer_ = accepted.peer;
    last_peer_v6_ = accepted.v6;
    last_peer_text_ = AddressText(accepted.peer, accepted.v6);
  }
  Exchange exchange(context_, last_peer_text_, std::move(spare_));
  if (consent_.judging()) NoteLocalAddress(exchange, socket);
  Step next = Step::kRead;
  bool waited = false;
  while (next == Step::kRead) {
    error_code error;
    const std::size_t n = native::ReceiveNow(socket, exchange.ReadSpace(), error);
    if (error == asio::error::would_block) {
      // A client usually sends its request a moment after connecting: that moment is worth
      // waiting for once, the event loop's bookkeeping is not.
      if (!waited && native::WaitReadable(socket, limits_.first_bytes_wait)) {
        waited = true;
        continue;
      }
      Park(socket, std::move(exchange), next, 0);
      return false;
    }
    if (error == asio::error::eof) {
      next = exchange.Ended();
    } else if (error) {
      next = Step::kClose;
    } else {
      next = exchange.Received(n);
    }
  }
  if (next == Step::kStream) {
    OpenStream(socket, exchange.reply(), exchange.client());
    return true;
  }
  if (next == Step::kSend) {
    const std::string& reply = exchange.reply();
    error_code error;
    const std::size_t sent = native::SendNow(socket, asio::buffer(reply), error);
    if (error == asio::error::would_block ||
        (!error && (sent < reply.size() || exchange.HasExtraBytes()))) {
      Park(socket, std::move(exchange), next, sent);
      return false;
    }
  }
  native::Close(socket);
  boost::beast::flat_buffer buffer = exchange.TakeBuffer();
  if (buffer.capacity() <= limits_.spare_buffer_capacity) spare_ = std::move(buffer);
  return true;
}

void HttpServer::NoteLocalAddress(Exchange& exchange, native::Socket socket) const {
  // Listening on one address, every connection comes in on it.
  exchange.SetLocalAddress(address_.is_unspecified() ? native::LocalAddress(socket) : address_);
}

void HttpServer::Park(native::Socket native_socket, Exchange exchange, Step next,
                      std::size_t sent) {
  Socket socket(io_);
  error_code error;
  socket.assign(protocol_, native_socket, error);
  if (error) {
    native::Close(native_socket);
    return;
  }
  MakeRoom();
  std::make_shared<Connection>(*this, std::move(socket), std::move(exchange))->Start(next, sent);
}

void HttpServer::ServeWaiting() {
  if (!Stopping()) Accept();
  if (!deadlines_checked_) CheckDeadlines();
  if (!streams_.empty()) TickStreamsInEventLoop();
  io_.restart();
  io_.run();
}

void HttpServer::CloseWaiting() {
  error_code ignored;
  acceptor_.cancel(ignored);
  retry_timer_.cancel();
  for (Connection* connection : connections_) {
    if (connection->receiving()) connection->Close();
  }
  CloseStreams();
}

void HttpServer::MakeRoom() {
  if (connections_.size() < limits_.max_connections) return;
  for (Connection* oldest : connections_) {
    if (oldest->receiving()) {
      oldest->Evict();
      return;
    }
  }
}

void HttpServer::Forget(std::list<Connection*>::iterator position) {
  connections_.erase(position);
  if (closing_down_ || !connections_.empty()) return;
  // Nobody waits any more: the event loop runs dry and the direct path takes over again.
  error_code ignored;
  acceptor_.cancel(ignored);
  retry_timer_.cancel();
  deadline_timer_.cancel();
  stream_timer_.cancel();
}

void HttpServer::CheckDeadlines() {
  deadlines_checked_ = true;
  deadline_timer_.expires_after(limits_.tick);
  deadline_timer_.async_wait([this](const error_code& error) {
    if (error || connections_.empty()) {
      deadlines_checked_ = false;
      return;
    }
    const Clock::time_point now = Clock::now();
    for (Connection* connection : connections_) connection->CheckDeadline(now);
    context_.console.Flush();
    CheckDeadlines();
  });
}

void HttpServer::Accept() {
  acceptor_.async_accept(peer_, [this](const error_code& error, Socket socket) {
    OnAccept(error, std::move(socket));
  });
}

void HttpServer::OnAccept(const error_code& error, Socket socket) {
  if (error == asio::error::operation_aborted || Stopping()) return;
  if (error) {
    context_.console.Err("accept failed: " + error.message());
    retry_timer_.expires_after(limits_.accept_retry);
    retry_timer_.async_wait([this](const error_code& wait_error) {
      if (!wait_error && !Stopping()) Accept();
    });
    return;
  }
  MakeRoom();
  Exchange exchange(context_, AddressText(peer_));
  if (consent_.judging()) NoteLocalAddress(exchange, socket.native_handle());
  auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(exchange));
  connection->Start(Step::kRead, 0);
  if (!deadlines_checked_) CheckDeadlines();
  Accept();
}

// Waits for the next connection no longer than the streams can wait; false when it ticked them
// instead (or the wait was cut short).
bool HttpServer::AwaitConnectionOrTickStreams() {
  const std::chrono::microseconds wait = streams_.TimeToNext(Clock::now(), limits_.tick);
  if (wait.count() > 0 && native::WaitReadable(listener_, wait)) return true;
  if (Stopping()) return false;
  streams_.Tick(Clock::now());
  if (streams_.empty()) NoteStreamsOpen(false);
  context_.console.Flush();
  return false;
}

void HttpServer::OpenStream(native::Socket socket, const std::string& header, std::string client) {
  if (Stopping() || streams_.full()) {
    native::Close(socket);
    return;
  }
  const bool first = streams_.empty();
  streams_.Open(socket, header, std::move(client));
  if (first && !streams_.empty()) NoteStreamsOpen(true);
  // Opened from the event loop: the loop ticks the streams from now on.
  if (!connections_.empty()) TickStreamsInEventLoop();
}

void HttpServer::TickStreamsInEventLoop() {
  stream_timer_.expires_at(streams_.NextDue());
  stream_timer_.async_wait([this](const error_code& error) {
    if (error || Stopping()) return;
    streams_.Tick(Clock::now());
    if (streams_.empty()) {
      NoteStreamsOpen(false);
      return;
    }
    // Once no connection waits the timer would keep the loop running: the direct path ticks.
    if (!connections_.empty()) TickStreamsInEventLoop();
  });
}

void HttpServer::CloseStreams() {
  if (streams_.empty()) return;
  streams_.CloseAll();
  stream_timer_.cancel();
  NoteStreamsOpen(false);
}

void HttpServer::NoteStreamsOpen(bool open) {
  {
    const std::lock_guard<std::mutex> lock(streams_mutex_);
    streams_open_ = open;
  }
  if (!open) streams_closed_.notify_all();
}

}  // namespace vyk
