#include "service/http/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <utility>

#include "service/http/exchange.h"
#include "service/http/listen_options.h"

namespace vyk {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using Tcp = asio::ip::tcp;

// One accepted connection, from accept to close: its request read under the request deadline,
// its reply sent under the same deadline again, then a short drain of what the client sent
// beyond its request. An event stream's connection goes over to the streams.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `client` is the peer's address as the console shows it.
  Connection(HttpServer& server, Tcp::socket socket, std::string client)
      : server_(server), stream_(std::move(socket)), exchange_(server.context_, std::move(client)) {
    position_ = server_.connections_.insert(server_.connections_.end(), this);
  }
  ~Connection() { server_.connections_.erase(position_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start(const ConnectionAddresses& addresses) {
    exchange_.SetLocalAddress(addresses.local);
    exchange_.SetPeerAddress(addresses.peer);
    exchange_.SetLater([this] { return Later(); });
    stream_.expires_after(server_.limits_.request_deadline);
    Read();
  }

  bool receiving() const { return exchange_.receiving() && stream_.socket().is_open(); }

  void Evict() {
    exchange_.Evict();
    Close();
  }

  void Close() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void Do(Step next) {
    switch (next) {
      case Step::kRead:
        return Read();
      case Step::kSend:
        return Send();
      case Step::kClose:
        return Close();
      case Step::kWait:
        return;  // Later's reply carries on from here
      case Step::kStream:
        stream_.expires_never();
        return server_.streams_.OpenServerSent(stream_.release_socket(), exchange_.reply(),
                                               exchange_.holder());
      case Step::kUpgrade:
        stream_.expires_never();
        return server_.streams_.OpenWebSocket(
            stream_.release_socket(), exchange_.request(), exchange_.holder(),
            [self = shared_from_this()](bool accepted) { self->exchange_.LogUpgrade(accepted); });
    }
  }

  // The way back for a reply written on another thread: it runs here, on the serving thread, and
  // the server keeps serving (Serve does not return) until it has.
  FinishReply Later() {
    auto work = asio::make_work_guard(server_.io_);
    return [self = shared_from_this(), work](std::function<void(FormReply&)> write) {
      asio::post(self->server_.io_, [self, work, write = std::move(write)] {
        write(self->exchange_.LaterReply());
        self->Do(self->exchange_.Written());
      });
    };
  }

  void Read() {
    stream_.async_read_some(exchange_.ReadSpace(),
                            [self = shared_from_this()](const error_code& error, std::size_t n) {
                              self->OnRead(error, n);
                            });
  }

  void OnRead(const error_code& error, std::size_t n) {
    if (error == asio::error::eof) return Do(exchange_.Ended());
    if (error == beast::error::timeout) {
      exchange_.Expire();
      return Close();
    }
    if (error) return Close();  // reset, closed by Stop or to make room, and the like
    Do(exchange_.Received(n));
  }

  void Send() {
    stream_.expires_after(server_.limits_.request_deadline);
    asio::async_write(
        stream_, asio::buffer(exchange_.reply()),
        [self = shared_from_this()](const error_code& error, std::size_t) { self->OnSent(error); });
  }

  void OnSent(const error_code& error) {
    error_code ignored;
    if (error || (!exchange_.HasExtraBytes() && stream_.socket().available(ignored) == 0)) {
      return Close();
    }
    Linger();
  }

  // Closing with unread bytes would reset the connection and could destroy the reply before the
  // client reads it; say we are done, then read what is left first, for a short while.
  void Linger() {
    error_code ignored;
    stream_.socket().shutdown(Tcp::socket::shutdown_send, ignored);
    exchange_.DiscardInput();
    stream_.expires_after(server_.limits_.linger);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(exchange_.ReadSpace(),
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                              if (error) return self->Close();
                              self->exchange_.DiscardInput();
                              self->Drain();
                            });
  }

  HttpServer& server_;
  beast::tcp_stream stream_;
  Exchange exchange_;
  std::list<Connection*>::iterator position_;
};

HttpServer::HttpServer(const Tcp::endpoint& endpoint, OriginPolicy origins, FormHandler& forms,
                       Console& console, ServerLimits limits)
    : limits_(limits),
      origins_(std::move(origins)),
      consent_(origins_, console),
      context_{forms, console, date_, limits_, origins_},
      io_(1),
      retry_timer_(io_),
      close_timer_(io_),
      address_(endpoint.address()),
      streams_(io_, limits_.streams, console) {
  context_.streams = &streams_;
  context_.access = &access_;
  Listen(endpoint);
  port_ = acceptors_.front().local_endpoint().port();
  // A browser may take "localhost" to mean [::1]: listening there too, no other program can
  // answer in our name on the same port; one that already does stops the start.
  if (address_ == asio::ip::address_v4::loopback() || address_ == asio::ip::address_v4::any()) {
    try {
      Listen({asio::ip::address_v6::loopback(), port_});
    } catch (const ListenFailure& e) {
      // No IPv6 on this machine: localhost can only mean 127.0.0.1.
      if (e.code() != asio::error::address_family_not_supported &&
          e.code() != boost::system::errc::address_not_available) {
        throw;
      }
    }
  }
  std::vector<Tcp::endpoint> listened;
  for (const asio::ip::address& address : addresses_) listened.emplace_back(address, port_);
  consent_.Listen(listened);
  context_.consent = &consent_;
}

HttpServer::~HttpServer() = default;

void HttpServer::Listen(const Tcp::endpoint& endpoint) {
  Acceptor acceptor(io_);
  try {
    acceptor.open(endpoint.protocol());
    PrepareToListen(acceptor);
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true));
    acceptor.bind(endpoint);
    acceptor.listen(static_cast<int>(limits_.max_connections));
  } catch (const boost::system::system_error& e) {
    throw ListenFailure(e, endpoint);
  }
  acceptors_.push_back(std::move(acceptor));
  addresses_.push_back(endpoint.address());
}

void HttpServer::Serve() {
  for (Acceptor& acceptor : acceptors_) Accept(acceptor);
  io_.run();
}

void HttpServer::Stop() {
  stop_requested_ = true;
  asio::post(io_, [this] { CloseDown(); });
}

void HttpServer::CloseDown() {
  error_code ignored;
  for (Acceptor& acceptor : acceptors_) acceptor.close(ignored);
  retry_timer_.cancel();
  for (Connection* connection : connections_) {
    if (connection->receiving()) connection->Close();
  }
  if (streams_.empty()) return;
  streams_.CloseAll([this] { close_timer_.cancel(); });
  // A WebSocket client that does not answer the close frame does not hold up the stop.
  close_timer_.expires_after(limits_.streams.close_wait);
  close_timer_.async_wait([this](const error_code& error) {
    if (!error) streams_.Abandon();
  });
}

void HttpServer::Accept(Acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](const error_code& error, Socket socket) {
    OnAccept(acceptor, error, std::move(socket));
  });
}

void HttpServer::OnAccept(Acceptor& acceptor, const error_code& error, Socket socket) {
  if (error == asio::error::operation_aborted || stop_requested_) return;
  if (error) {
    // Out of descriptors or the like: try again shortly rather than spin.
    context_.console.Err("accept failed: " + error.message());
    retry_timer_.expires_after(limits_.accept_retry);
    retry_timer_.async_wait([this, &acceptor](const error_code& wait_error) {
      if (!wait_error && !stop_requested_) Accept(acceptor);
    });
    return;
  }
  error_code ignored;
  const Tcp::endpoint peer = socket.remote_endpoint(ignored);
  const Tcp::endpoint local = socket.local_endpoint(ignored);
  MakeRoom();
  std::make_shared<Connection>(*this, std::move(socket), peer.address().to_string())
      ->Start({local.address(), peer.address()});
  Accept(acceptor);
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

}  // namespace vyk
