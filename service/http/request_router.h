// The HTTP side of one request: what to do with its header (a form to read, a preflight to
// answer, a method to refuse), how long its body is, the form it carries, and the replies of the
// HTTP layer itself. The form goes to the FormHandler, which answers it. No socket is touched
// here: the serving loop reads the header, asks OnHeader what to do next, reads the body it asks
// for, and sends what OnBody returns.
//
// One router serves one request. Replies have a status line or nothing at all: an empty reply
// means "close the connection without a word".
#ifndef VYK_SERVICE_HTTP_REQUEST_ROUTER_H_
#define VYK_SERVICE_HTTP_REQUEST_ROUTER_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/form/form.h"
#include "service/http/event_stream.h"
#include "service/http/form_handler.h"
#include "service/http/http_date.h"
#include "service/http/origin_policy.h"
#include "service/http/request_header.h"
#include "service/http/server_limits.h"
#include "service/util/console.h"

namespace vyk {

// The long-lived objects every request of a server uses.
struct ServingContext {
  FormHandler& forms;
  Console& console;
  HttpDate& date;
  const ServerLimits& limits;
  const OriginPolicy& origins;
  // The server's card event streams, for GET /events; null where there are none.
  const EventStreams* streams = nullptr;
};

// What the serving loop does after the header.
struct NextStep {
  enum class Kind {
    kReply,          // send `reply` (possibly empty) and close
    kReadExact,      // read `length` body bytes, then OnBody
    kReadMultipart,  // read until MultipartLength finds the body complete, then OnBody
    kStream,         // send `reply`, the header of an event stream, and keep the connection
  };
  static NextStep Reply(std::string bytes) { return {Kind::kReply, std::move(bytes), 0}; }

  Kind kind = Kind::kReply;
  std::string reply;
  std::size_t length = 0;
};

class RequestRouter final : public FormReply {
 public:
  RequestRouter(ServingContext& context, std::string client_address);

  // The address the connection came in on, for the Host check of a list of allowed origins.
  void SetLocalAddress(const boost::asio::ip::address& local) { local_ = local; }
  // What the origin policy said about the request, once its header is in: the Access-Control
  // headers of every reply to it follow from this (AppendCorsHeaders).
  const OriginVerdict& verdict() const { return verdict_; }

  NextStep OnHeader(const RequestHeader& header);
  // `body` is what OnHeader asked for; returns the reply (empty: close without a reply).
  std::string OnBody(std::string_view body);

  // After kReadMultipart, with all bytes received so far: the length of the body once it is
  // complete (or once no more bytes can make it decode), npos while more are needed. The form is
  // decoded on the way and kept for OnBody, so the body is walked once.
  std::size_t MultipartLength(std::string_view received);

  // The HTTP layer's own error reply (400, 431, 501...), logged like any reply.
  // `request_line` is what the client sent, for the access line.
  // `note` ends the access line (what was refused, say).
  std::string ErrorReply(int status, std::string_view request_line, bool with_page = true,
                         std::string_view note = {});

  const std::string& client() const { return client_; }

  // FormReply: how the form handler answers.
  std::string& Ok() override;
  void Drop(std::string_view reason) override;

 private:
  enum class FormKind { kUrlEncoded, kMultipart };

  NextStep StartForm(const RequestHeader& header);
  // GET: an event stream for /events, the empty answer for anything else.
  NextStep OnGet(const RequestHeader& header);
  std::string Preflight(const RequestHeader& header);
  std::string Refuse(const RequestHeader& header);
  void AppendStatusLine(std::string& reply, int status);
  void LogAccess(int status, std::string_view note = {});
  std::string_view Boundary() const { return {boundary_.data(), boundary_size_}; }

  ServingContext& context_;
  std::string client_;
  std::string request_line_;
  FormKind form_kind_ = FormKind::kUrlEncoded;
  // The multipart boundary, kept here so that no allocation is needed for it.
  std::array<char, kMaxBoundary> boundary_{};
  std::size_t boundary_size_ = 0;
  std::optional<MultipartScan> scanned_;  // by MultipartLength
  std::string reply_;                     // by Ok
  boost::asio::ip::address local_;
  OriginVerdict verdict_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_REQUEST_ROUTER_H_
