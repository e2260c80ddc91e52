// Reading a request: Beast's request parser, with a cap on the whole header. It stops at the end
// of the header, so that the router can decide from it alone; a body framed by Content-Length is
// then read by Beast as well, when the router asks for it. (A multipart body is framed by its
// closing boundary line, which the Exchange looks for itself.) The fields the router reads are
// handed over as a RequestHeader; the whole parsed request stays here for a WebSocket upgrade.
#ifndef VYK_SERVICE_HTTP_REQUEST_PARSER_H_
#define VYK_SERVICE_HTTP_REQUEST_PARSER_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "service/http/request_header.h"

namespace vyk {

class RequestParser {
 public:
  using ErrorCode = boost::system::error_code;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  explicit RequestParser(std::size_t max_header) : max_header_(max_header) {
    parser_.header_limit(static_cast<std::uint32_t>(max_header));
    // The request router applies the body cap: a too long body is dropped, not answered.
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // What the router reads; its texts point into this parser and last as long as it does.
  const RequestHeader& header() const { return header_; }
  // The whole request as Beast parsed it.
  const Request& request() const { return parser_.get(); }
  // Some of a header has arrived.
  bool Started() const { return parser_.got_some(); }

  // Hands the parser what has arrived in `buffer` and removes what it took: the header, never
  // more. Returns http::error::need_more while the header is incomplete, nothing once it is
  // complete, http::error::header_limit past the cap, or the parser's own error.
  ErrorCode FeedHeader(boost::beast::flat_buffer& buffer) {
    namespace http = boost::beast::http;
    ErrorCode error;
    const std::size_t used = parser_.put(buffer.data(), error);
    buffer.consume(used);
    taken_ += used;
    KeepRequestLine();
    // Beast checks its limit against the bytes it is given in each call only, so the cap on the
    // whole header is kept here.
    if (error == http::error::need_more) {
      if (taken_ + buffer.size() >= max_header_) return http::error::header_limit;
      return error;
    }
    if (!error && taken_ > max_header_) return http::error::header_limit;
    if (!error) KeepFields();
    return error;
  }

  // After a complete header with a Content-Length: takes what has arrived of the body from
  // `buffer`, and no byte beyond it. True once all of it is in body().
  bool FeedBody(boost::beast::flat_buffer& buffer) {
    if (!parser_.is_done() && buffer.size() != 0) {
      ErrorCode error;  // none can come: the body is not limited and not chunked
      buffer.consume(parser_.put(buffer.data(), error));
    }
    return parser_.is_done();
  }
  // How many bytes of a Content-Length body are still to come.
  std::uint64_t BodyRemaining() const { return parser_.content_length_remaining().value_or(0); }
  std::string_view body() const { return parser_.get().body(); }

 private:
  using Field = boost::beast::http::field;

  // The request line is there as soon as Beast has read it, even when a field then fails.
  void KeepRequestLine() {
    const Request& request = parser_.get();
    if (!request.method_string().empty()) {
      header_.method = request.method();
      header_.method_text = request.method_string();
      header_.target = request.target();
      header_.version = static_cast<int>(request.version());
    }
  }

  void KeepFields() {
    const Request& request = parser_.get();
    header_.content_type = First(request, Field::content_type);
    // Beast has checked it: digits that fit 64 bits, or a list of the same digits. A list frames
    // no form here: it is how a request smuggled past a proxy looks.
    const std::optional<std::string_view> length = First(request, Field::content_length);
    if (length && length->find(',') == std::string_view::npos) {
      header_.content_length = parser_.content_length().value();
    }
    header_.host = First(request, Field::host);
    header_.origin = First(request, Field::origin);
    header_.private_network = First(request, "Access-Control-Request-Private-Network");
    header_.sec_fetch_site = First(request, "Sec-Fetch-Site");
    header_.upgrade = First(request, Field::upgrade);
  }

  // The first field of that name, as sent.
  template <typename Name>
  static std::optional<std::string_view> First(const Request& request, Name name) {
    const auto found = request.find(name);
    if (found == request.end()) return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
  }

  const std::size_t max_header_;
  std::size_t taken_ = 0;
  boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
  RequestHeader header_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_REQUEST_PARSER_H_
