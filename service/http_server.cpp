#include "service/http_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <optional>
#include <utility>

#include "service/form.h"
#include "service/header_parser.h"

namespace vyk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

using Clock = std::chrono::steady_clock;

// How often connections are checked against their deadlines, and so how late they may be caught.
constexpr std::chrono::milliseconds kDeadlineCheck{100};
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kBodyChunk = std::size_t{64} * 1024;

// One accepted connection, from its first byte to its close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer& server, HttpServer::Socket socket, std::string client)
      : server_(server),
        socket_(std::move(socket)),
        parser_(server.limits_.max_header),
        handler_(server.context_, std::move(client)) {
    position_ = server_.connections_.insert(server_.connections_.end(), this);
  }
  ~Connection() { server_.Forget(position_); }

  void Start() {
    deadline_ = Clock::now() + server_.limits_.request_deadline;
    ReadHeader();
  }

  void Evict() { Drop("too many connections waiting; this one waited longest"); }

  // Still waiting for its request, so it can be let go without losing an answer.
  bool receiving() const { return receiving_; }

  void CheckDeadline(Clock::time_point now) {
    if (now < deadline_ || !socket_.is_open()) return;
    if (!receiving_) return Close();
    Drop(parser_.is_header_done() ? "no complete request body in time"
                                  : "no complete request header in time");
  }

  void Close() {
    receiving_ = false;
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  void ReadHeader() {
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code error, std::size_t n) {
                              self->OnHeaderBytes(error, n);
                            });
  }

  // The parser needs the whole header in one piece, so it looks at all received bytes each time.
  void OnHeaderBytes(error_code error, std::size_t n) {
    buffer_.commit(n);
    if (!error) {
      error = parser_.Feed(buffer_);
      if (error == http::error::need_more) return ReadHeader();
    } else if (error == asio::error::eof) {
      error = parser_.got_some() ? http::error::partial_message : http::error::end_of_stream;
    }
    if (error) return OnHeaderError(error);
    OnHeader();
  }

  void OnHeader() {
    NextStep next = handler_.OnHeader(parser_.header());
    switch (next.kind) {
      case NextStep::Kind::kReply:
        return Send(std::move(next.reply));
      case NextStep::Kind::kReadExact:
        body_length_ = next.length;
        return ReadBody();
      case NextStep::Kind::kReadMultipart:
        boundary_ = std::move(next.boundary);
        return ReadBody();
    }
  }

  void OnHeaderError(const error_code& error) {
    // Closed before it said anything: nothing to answer.
    if (error == http::error::end_of_stream) return Close();
    if (error == http::error::partial_message) {
      return Drop("connection closed inside the request header");
    }
    if (error == http::error::header_limit) return Send(handler_.ErrorReply(431, FirstLine()));
    if (error == http::error::bad_content_length) return Drop("unusable Content-Length header");
    if (&error.category() == &http::make_error_code(http::error::bad_target).category()) {
      return Send(handler_.ErrorReply(400, FirstLine()));
    }
    Close();  // reset, closed by Stop or a deadline, and the like
  }

  // Reads until the body the handler asked for is complete, then hands it over.
  void ReadBody() {
    const std::string_view received(static_cast<const char*>(buffer_.data().data()),
                                    buffer_.size());
    if (boundary_.empty()) {
      if (received.size() >= body_length_) return Dispatch(received.substr(0, body_length_));
    } else {
      const std::size_t end = MultipartEnd(received, boundary_);
      if (end != std::string_view::npos) return Dispatch(received.substr(0, end));
      if (received.size() > kMaxBodySize) {
        return Drop("multipart body larger than " + std::to_string(kMaxBodySize) + " bytes");
      }
    }
    const std::size_t want = boundary_.empty() ? body_length_ - received.size() : kBodyChunk;
    socket_.async_read_some(buffer_.prepare(std::min(want, kBodyChunk)),
                            [self = shared_from_this()](error_code error, std::size_t n) {
                              self->OnBodyBytes(error, n);
                            });
  }

  void OnBodyBytes(const error_code& error, std::size_t n) {
    if (error == asio::error::eof) return Drop("connection closed inside the request body");
    if (error) return Close();
    buffer_.commit(n);
    ReadBody();
  }

  void Dispatch(std::string_view body) {
    receiving_ = false;
    const std::size_t used = body.size();
    std::string reply = handler_.OnBody(body);
    buffer_.consume(used);
    // The line end after a closing boundary line belongs to the request: taking it spares the
    // slow close that unread bytes call for.
    if (!boundary_.empty()) {
      const std::string_view rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      buffer_.consume(rest.rfind("\r\n", 0) == 0 ? 2 : rest.rfind('\n', 0) == 0 ? 1 : 0);
    }
    Send(std::move(reply));
  }

  void Send(std::string reply) {
    receiving_ = false;
    if (reply.empty()) return Close();
    reply_ = std::move(reply);
    deadline_ = Clock::now() + server_.limits_.request_deadline;
    asio::async_write(
        socket_, asio::buffer(reply_),
        [self = shared_from_this()](error_code error, std::size_t) { self->OnSent(error); });
  }

  void OnSent(const error_code& error) {
    error_code ignored;
    if (error || (buffer_.size() == 0 && socket_.available(ignored) == 0)) return Close();
    // Closing with unread bytes would reset the connection and could destroy the reply before
    // the client reads it; say we are done, then read what is left first, for a short while.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    deadline_ = Clock::now() + std::chrono::seconds(1);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code error, std::size_t) {
                              if (error) return self->Close();
                              self->Drain();
                            });
  }

  void Drop(const std::string& reason) {
    handler_.Drop(reason);
    Close();
  }

  // The request line, for the access line of an error reply. Once the parser has taken it, it is
  // no longer in the buffer.
  std::string FirstLine() const {
    if (!parser_.header().method_text.empty()) return RequestLineOf(parser_.header());
    const std::string_view received(static_cast<const char*>(buffer_.data().data()),
                                    buffer_.size());
    const std::string_view line = received.substr(0, received.find_first_of("\r\n"));
    return std::string(line.substr(0, 200));
  }

  HttpServer& server_;
  HttpServer::Socket socket_;
  beast::flat_buffer buffer_;
  HeaderParser parser_;
  MyPOSTHandler handler_;
  std::size_t body_length_ = 0;
  std::string boundary_;
  std::string reply_;
  bool receiving_ = true;
  Clock::time_point deadline_;
  std::list<Connection*>::iterator position_;
};

namespace {

// The peer's address as the access log shows it; inet_ntop would cost more than the request.
std::string AddressText(const tcp::endpoint& peer) {
  const asio::ip::address address = peer.address();
  if (!address.is_v4()) return address.to_string();
  const asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
  std::string text;
  for (const unsigned char byte : bytes) {
    if (!text.empty()) text += '.';
    text += std::to_string(byte);
  }
  return text;
}

}  // namespace

HttpServer::HttpServer(std::uint16_t port, ServiceContext& context, ServerLimits limits)
    : context_(context),
      limits_(limits),
      // Sockets and timers are only ever touched on the serving thread (Stop posts its work
      // there), so their operations need no locks.
      io_(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO),
      acceptor_(io_),
      retry_timer_(io_),
      deadline_timer_(io_) {
  const tcp::endpoint everywhere(asio::ip::address_v4::any(), port);
  acceptor_.open(everywhere.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(everywhere);
  acceptor_.listen(5);
  port_ = acceptor_.local_endpoint().port();
}

void HttpServer::Serve(const std::atomic<bool>& stop_flag) {
  stop_flag_ = &stop_flag;
  Accept();
  CheckDeadlines();
  io_.run();
}

void HttpServer::Stop() {
  asio::post(io_, [this] {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    for (Connection* connection : connections_) {
      if (connection->receiving()) connection->Close();
    }
    if (connections_.empty()) deadline_timer_.cancel();
  });
}

void HttpServer::Forget(std::list<Connection*>::iterator position) {
  connections_.erase(position);
  if (stopping_ && connections_.empty()) deadline_timer_.cancel();
}

void HttpServer::CheckDeadlines() {
  deadline_timer_.expires_after(kDeadlineCheck);
  deadline_timer_.async_wait([this](const error_code& error) {
    if (error || (stopping_ && connections_.empty())) return;
    const Clock::time_point now = Clock::now();
    for (Connection* connection : connections_) connection->CheckDeadline(now);
    CheckDeadlines();
  });
}

void HttpServer::Accept() {
  acceptor_.async_accept(peer_, [this](const error_code& error, Socket socket) {
    OnAccept(error, std::move(socket));
  });
}

void HttpServer::OnAccept(const error_code& error, Socket socket) {
  if (stopping_ || *stop_flag_ || error == asio::error::operation_aborted) return;
  if (error) {
    // Out of descriptors or the like: try again shortly rather than spin.
    context_.console.Err("accept failed: " + error.message());
    retry_timer_.expires_after(std::chrono::milliseconds(50));
    retry_timer_.async_wait([this](const error_code& wait_error) {
      if (!wait_error && !stopping_) Accept();
    });
    return;
  }
  if (connections_.size() >= limits_.max_connections) {
    for (Connection* oldest : connections_) {
      if (oldest->receiving()) {
        oldest->Evict();
        break;
      }
    }
  }
  std::make_shared<Connection>(*this, std::move(socket), AddressText(peer_))->Start();
  Accept();
}

}  // namespace vyk
