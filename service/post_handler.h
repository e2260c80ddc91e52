// The request handler: turns one parsed HTTP request into the bytes of its reply, without
// touching a socket. The serving loop reads the header, asks OnHeader what to do next, reads the
// body it asks for, and sends what OnBody returns.
//
// One handler serves one request. Replies have a status line or nothing at all: an empty reply
// means "close the connection without a word".
#ifndef VYK_SERVICE_POST_HANDLER_H_
#define VYK_SERVICE_POST_HANDLER_H_

#include <array>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reader/vyk_reader.h"
#include "service/config.h"
#include "service/console.h"
#include "service/form.h"
#include "service/http_date.h"

namespace vyk {

// The process-wide objects a request needs.
struct ServiceContext {
  const ConfigTable& config;
  VykReader& reader;
  Console& console;
  HttpDate& date;
};

// What the handler looks at in a request header; the HTTP layer leaves out the rest. The texts
// are views into the bytes received, good until more are read into the same buffer: the
// handler takes what it keeps as soon as the header is complete.
struct RequestHeader {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string_view method_text;  // as sent
  std::string_view target;
  int version = 11;  // 10 for HTTP/1.0
  // The first field of each of these names, as sent.
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> content_length;
  std::optional<std::string_view> private_network;  // Access-Control-Request-Private-Network
};

// Upper bound on a request body, URL-encoded or multipart.
constexpr std::size_t kMaxBodySize = std::size_t{1024} * 1024;

// What the serving loop does after the header.
struct NextStep {
  enum class Kind {
    kReply,          // send `reply` (possibly empty) and close
    kReadExact,      // read `length` body bytes, then OnBody
    kReadMultipart,  // read until MultipartLength finds the body complete, then OnBody
  };
  static NextStep Reply(std::string bytes) { return {Kind::kReply, std::move(bytes), 0}; }

  Kind kind = Kind::kReply;
  std::string reply;
  std::size_t length = 0;
};

class MyPOSTHandler {
 public:
  MyPOSTHandler(ServiceContext& context, std::string client_address);

  NextStep OnHeader(const RequestHeader& header);
  // `body` is what OnHeader asked for; returns the reply (empty: close without a reply).
  std::string OnBody(std::string_view body);

  // After kReadMultipart, with all bytes received so far: the length of the body once it is
  // complete (or once no more bytes can make it decode), npos while more are needed. The form is
  // decoded on the way and kept for OnBody, so the body is walked once.
  std::size_t MultipartLength(std::string_view received);

  // The HTTP layer's own error reply (400, 431, 501...), logged like any reply.
  // `request_line` is what the client sent, for the access line.
  std::string ErrorReply(int status, std::string_view request_line, bool with_page = true);

  // Gives up on the request: nothing is sent, the reason goes to the console.
  void Drop(std::string_view reason);

 private:
  enum class FormKind { kUrlEncoded, kMultipart };

  NextStep do_POST(const RequestHeader& header);
  std::string do_GET();
  std::string do_OPTIONS(const RequestHeader& header);
  void get_headers(std::string& reply);
  void StatusLine(std::string& reply, int status);
  void LogAccess(int status);

  ServiceContext& context_;
  std::string client_;
  std::string request_line_;
  FormKind form_kind_ = FormKind::kUrlEncoded;
  // The multipart boundary, kept here so that no allocation is needed for it.
  std::array<char, kMaxBoundary> boundary_{};
  std::size_t boundary_size_ = 0;
  std::string_view boundary() const { return {boundary_.data(), boundary_size_}; }
  std::optional<MultipartScan> scanned_;  // by MultipartLength
};

// The request line as the access log shows it, e.g. `POST / HTTP/1.0`.
std::string RequestLineOf(const RequestHeader& header);

}  // namespace vyk

#endif  // VYK_SERVICE_POST_HANDLER_H_
