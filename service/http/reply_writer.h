// Every reply of one request, written in one place: the status line, the fixed headers and the
// Access-Control headers the origin verdict calls for, the HTTP layer's own replies (errors,
// preflight, an event stream's header), the form handler's "200 OK" through FormReply, and the
// access line of each. An empty reply means "close the connection without a word".
#ifndef VYK_SERVICE_HTTP_REPLY_WRITER_H_
#define VYK_SERVICE_HTTP_REPLY_WRITER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/access/admission.h"
#include "service/access/consent.h"
#include "service/access/origin_policy.h"
#include "service/http/form_handler.h"
#include "service/http/serving_context.h"

namespace vyk {

class ReplyWriter final : public FormReply {
 public:
  ReplyWriter(ServingContext& context, std::string client)
      : context_(context), client_(std::move(client)) {}

  // What the access line quotes: the request line as the client sent it.
  void SetRequestLine(std::string line) { request_line_ = std::move(line); }
  bool HasRequestLine() const { return !request_line_.empty(); }
  // Who sent it, for counting its drops: its Origin header's value, when it has one.
  void SetSender(std::optional<std::string_view> origin) {
    sender_ = origin ? "origin \"" + EscapeForLog(*origin) + "\"" : "client " + client_;
  }
  // What the origin policy said about the request: the Access-Control headers follow from it.
  // With `keep_origin`, the origin it allows is copied here: the text it points at may not last
  // until the reply is written (an origin the person allowed may be forgotten meanwhile).
  void SetVerdict(const OriginVerdict& verdict, bool keep_origin = false) {
    verdict_ = verdict;
    kept_origin_.reset();
    if (keep_origin) kept_origin_.emplace(verdict.allow_origin);
  }

  // This reply writes no access line (a repeat that its caller counts instead).
  void Unlogged() { unlogged_ = true; }

  // The admission's verdict (admission.h): SetVerdict, and what the caller may run.
  void SetAdmission(const AdmissionVerdict& verdict, bool keep_origin) {
    SetVerdict(verdict.origin, keep_origin);
    scope_ = verdict.scope;
  }

  // FormReply.
  std::string& Ok() override;
  void Drop(std::string_view reason) override;
  void Busy(std::string_view why) override;
  FinishReply Later() override;
  // What Later gives the form handler: the serving loop's way back to this reply.
  void SetLater(std::function<FinishReply()> later) { later_ = std::move(later); }
  // Later was called, and the reply is not written yet.
  bool deferred() const { return deferred_; }
  void Written() { deferred_ = false; }
  bool MayChange() const override { return scope_ == AccessScope::kChange; }
  AccessScope scope() const { return scope_; }
  void RefuseChange(std::string_view command) override;
  void Ran(const CommandRecord& record) override;

  // A JSON reply to a page, with the Access-Control headers of the verdict (/access).
  void Json(int status, std::string_view body);

  // The HTTP layer's own error reply (400, 403, 431, 501, 503); `note` ends the access line.
  void Error(int status, bool with_page = true, std::string_view note = {});
  // The answer to a cross-origin preflight: the same permissions the replies to POST carry.
  void Preflight(bool private_network);
  // The header of an event stream.
  void StreamHeader();
  // {"version":"…"}, with the Access-Control headers of the replies to POST: which service a page
  // talks to.
  void Version();
  // The access line of a WebSocket handshake, once answered: 101, or 400 when it was refused.
  void Upgraded(bool accepted) { LogAccess(accepted ? 101 : 400); }
  // A reply of the console's routes (consent.h).
  void Console(const ConsoleAnswer& answer);

  const std::string& text() const { return text_; }
  const std::string& client() const { return client_; }

 private:
  void AppendStatusLine(int status);
  void AppendCors();
  // The origin the Access-Control headers allow: empty for "*" and for a request without one.
  std::string_view AllowedOrigin() const;
  void LogAccess(int status, std::string_view note = {});

  ServingContext& context_;
  std::string client_;
  std::string request_line_;
  OriginVerdict verdict_;
  std::optional<std::string> kept_origin_;  // what verdict_ allows, when SetVerdict kept it
  std::string sender_;                      // SetSender's; empty before the header is read
  AccessScope scope_ = AccessScope::kChange;
  std::string text_;
  bool unlogged_ = false;
  std::function<FinishReply()> later_;
  bool deferred_ = false;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_REPLY_WRITER_H_
