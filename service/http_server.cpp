#include "service/http_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <optional>
#include <utility>

#include "service/form.h"

namespace vyk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// One accepted connection, from its first byte to its close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer& server, tcp::socket socket, std::string client)
      : server_(server),
        stream_(std::move(socket)),
        handler_(server.context_, client),
        client_(std::move(client)) {
    position_ = server_.connections_.insert(server_.connections_.end(), this);
    parser_.header_limit(static_cast<std::uint32_t>(server_.limits_.max_header));
  }
  ~Connection() { server_.Forget(position_); }

  void Start() {
    stream_.expires_after(server_.limits_.request_deadline);
    http::async_read_header(stream_, buffer_, parser_,
                            [self = shared_from_this()](error_code error, std::size_t) {
                              self->OnHeader(error);
                            });
  }

  void Evict() { Drop("too many connections waiting; this one waited longest"); }

  // Still waiting for its request, so it can be let go without losing an answer.
  bool receiving() const { return receiving_; }

  void Close() {
    receiving_ = false;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void OnHeader(const error_code& error) {
    if (error) return OnHeaderError(error);
    NextStep next = handler_.OnHeader(parser_.get());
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
    if (error == http::error::partial_message || error == asio::error::eof) {
      return Drop("connection closed inside the request header");
    }
    if (error == beast::error::timeout) return Drop("no complete request header in time");
    if (error == http::error::header_limit) return Send(handler_.ErrorReply(431, FirstLine()));
    if (error == http::error::bad_content_length) return Drop("unusable Content-Length header");
    if (&error.category() == &http::make_error_code(http::error::bad_target).category()) {
      return Send(handler_.ErrorReply(400, FirstLine()));
    }
    Close();  // reset, aborted by Stop, and the like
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
    const std::size_t want = boundary_.empty() ? body_length_ - received.size() : 64 * 1024;
    stream_.async_read_some(buffer_.prepare(std::min<std::size_t>(want, 64 * 1024)),
                            [self = shared_from_this()](error_code error, std::size_t n) {
                              self->OnBodyBytes(error, n);
                            });
  }

  void OnBodyBytes(const error_code& error, std::size_t n) {
    if (error == beast::error::timeout) return Drop("no complete request body in time");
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
    Send(std::move(reply));
  }

  void Send(std::string reply) {
    receiving_ = false;
    if (reply.empty()) return Close();
    reply_ = std::move(reply);
    stream_.expires_after(server_.limits_.request_deadline);
    asio::async_write(stream_, asio::buffer(reply_),
                      [self = shared_from_this()](error_code error, std::size_t) {
                        self->OnSent(error);
                      });
  }

  void OnSent(const error_code& error) {
    if (error) return Close();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Closing with unread bytes would reset the connection and could destroy the reply before
    // the client reads it; read what is left first, for a short while.
    if (buffer_.size() == 0 && stream_.socket().available(ignored) == 0) return Close();
    buffer_.consume(buffer_.size());
    Drain();
  }

  void Drain() {
    stream_.expires_after(std::chrono::seconds(1));
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](error_code error, std::size_t) {
                              if (error) return self->Close();
                              self->Drain();
                            });
  }

  void Drop(const std::string& reason) {
    handler_.Drop(reason);
    Close();
  }

  // The start of what the client sent, for the access line of an error reply.
  std::string FirstLine() const {
    const std::string_view received(static_cast<const char*>(buffer_.data().data()),
                                    buffer_.size());
    const std::string_view line = received.substr(0, received.find_first_of("\r\n"));
    return std::string(line.substr(0, 200));
  }

  HttpServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  MyPOSTHandler handler_;
  std::string client_;
  std::size_t body_length_ = 0;
  std::string boundary_;
  std::string reply_;
  bool receiving_ = true;
  std::list<Connection*>::iterator position_;
};

HttpServer::HttpServer(std::uint16_t port, ServiceContext& context, ServerLimits limits)
    : context_(context), limits_(limits), acceptor_(io_), retry_timer_(io_) {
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
  });
}

void HttpServer::Accept() {
  acceptor_.async_accept([this](const error_code& error, tcp::socket socket) {
    OnAccept(error, std::move(socket));
  });
}

void HttpServer::OnAccept(const error_code& error, tcp::socket socket) {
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
  error_code ignored;
  const tcp::endpoint peer = socket.remote_endpoint(ignored);
  std::make_shared<Connection>(*this, std::move(socket), peer.address().to_string())->Start();
  Accept();
}

}  // namespace vyk
