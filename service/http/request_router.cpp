#include "service/http/request_router.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/access/access.h"
#include "service/access/admission.h"
#include "service/access/site_name.h"
#include "service/form/form.h"
#include "service/http/console_routes.h"
#include "service/util/ascii.h"
#include "service/util/console.h"

namespace vyk {
namespace {

namespace http = boost::beast::http;

// The body of a POST /access: "scope=change" at most, with room to spare.
constexpr std::uint64_t kMaxAccessBody = 256;

bool IsAccessTarget(std::string_view target) {
  return target.substr(0, target.find('?')) == "/access";
}

// Whether a GET asks for the card event stream; a query string is let through (EventSource
// pages sometimes add one to defeat caches).
bool IsEventsTarget(std::string_view target) {
  constexpr std::string_view kEvents = "/events";
  // "/events" and "/events?x=1" match, "/events/" and "/eventsx" do not. The character after the
  // prefix is read only when the target is longer than the prefix.
  return target.substr(0, kEvents.size()) == kEvents &&
         (target.size() == kEvents.size() || target[kEvents.size()] == '?');
}

}  // namespace

Step RequestRouter::Route(const RequestHeader& header, FormBody& body, ReplyWriter& reply) {
  reply.SetRequestLine(RequestLineOf(header));
  reply.SetSender(header.origin);
  Consent* const consent = context_.consent;
  const bool console = consent != nullptr && ConsoleRoutes::IsConsoleTarget(header.target);
  const bool access = !console && context_.access != nullptr && IsAccessTarget(header.target);
  const CallKind kind = console  ? ConsoleRoutes::KindOf(header)
                        : access ? CallKind::kAccess
                                 : CallKind::kReader;
  const AdmissionVerdict verdict =
      Admission(context_.origins, consent)
          .Decide({header.origin, header.host, header.sec_fetch_site, local_, peer_}, kind);
  if (console) return OnConsole(header, verdict, body, reply);
  if (access) return OnAccess(header, verdict, body, reply);
  if (verdict.judged) {
    if (verdict.new_site) consent->NotePending(*header.origin);
    // An origin the person allowed may be forgotten before the reply is written.
    reply.SetAdmission(verdict, /*keep_origin=*/consent != nullptr);
    if (!verdict.allowed()) return Refuse(header, verdict, reply);
  }
  switch (header.method) {
    case http::verb::get:
      return OnGet(header, reply);
    case http::verb::post:
      return StartForm(header, body, reply);
    case http::verb::options:
      reply.Preflight(header.private_network &&
                      EqualsIgnoringCase(*header.private_network, "true"));
      return Step::kSend;
    default:
      // A HEAD reply carries no page, as HEAD asks.
      reply.Error(501, header.method != http::verb::head);
      return Step::kSend;
  }
}

Step RequestRouter::OnGet(const RequestHeader& header, ReplyWriter& reply) const {
  if (header.target == "/version") {
    reply.Version();
    return Step::kSend;
  }
  const EventStreams* streams = context_.streams;
  // Only forms and the event stream are answered.
  if (streams == nullptr || !streams->enabled() || !IsEventsTarget(header.target)) {
    return Step::kClose;
  }
  if (streams->full(StreamSite(header, context_))) {
    reply.Error(503);
    return Step::kSend;
  }
  // Pages follow the card over a WebSocket: it does not take one of the few connections a
  // browser keeps to a host. Beast checks the rest of the handshake.
  if (header.upgrade && EqualsIgnoringCase(*header.upgrade, "websocket")) {
    return Step::kUpgrade;
  }
  reply.StreamHeader();
  return Step::kStream;
}

std::string RequestRouter::StreamSite(const RequestHeader& header, const ServingContext& context) {
  // Neither can be a host's name, so no site shares their slots.
  if (!header.origin) return "(no origin)";
  if (context.consent != nullptr && context.consent->IsOwnOrigin(*header.origin)) {
    return "(console)";
  }
  return SiteOfOrigin(*header.origin);
}

// Before anything of the request is looked at: no form is read, no library called.
Step RequestRouter::Refuse(const RequestHeader& header, const AdmissionVerdict& verdict,
                           ReplyWriter& reply) const {
  if (context_.consent != nullptr) {
    const OriginVerdict::Kind kind = verdict.origin.kind;
    const bool by_host = kind == OriginVerdict::Kind::kRefusedHost;
    const bool cross_site = kind == OriginVerdict::Kind::kRefusedCrossSite;
    const std::string named = EscapeForLog(by_host      ? header.host.value_or("")
                                           : cross_site ? header.sec_fetch_site.value_or("")
                                                        : header.origin.value_or(""));
    const std::string what = by_host ? "Host" : cross_site ? "Sec-Fetch-Site" : "origin";
    const Consent::Repeat repeat = context_.consent->NoteRefusal(what + " \"" + named + "\"",
                                                                 std::chrono::steady_clock::now());
    if (repeat.first) {
      context_.console.Err(reply.client() + " refused: " + verdict.reason);
    } else {
      // A flood of one origin's requests writes a line at each tenfold count, not two each.
      reply.Unlogged();
      if (!repeat.summary.empty()) context_.console.Err(repeat.summary);
    }
  } else {
    context_.console.Err(reply.client() + " refused: " + verdict.reason);
  }
  reply.Error(403, header.method != http::verb::head, verdict.note);
  return Step::kSend;
}

Step RequestRouter::OnConsole(const RequestHeader& header, const AdmissionVerdict& verdict,
                              FormBody& body, ReplyWriter& reply) {
  if (ConsoleRoutes(context_).Answer(header, verdict, reply)) return Step::kSend;
  // Answer let only an admitted URL-encoded form through: a decision for the console.
  body_for_ = BodyFor::kDecision;
  return StartForm(header, body, reply);
}

// A page asks where it stands: a CORS-simple request, answered to its origin alone. A POST may
// carry the scope it asks for and makes a new site pending, as a refused call does.
Step RequestRouter::OnAccess(const RequestHeader& header, const AdmissionVerdict& verdict,
                             FormBody& body, ReplyWriter& reply) {
  if (!verdict.allowed()) return Refuse(header, verdict, reply);
  reply.SetAdmission(verdict, /*keep_origin=*/true);
  if (header.method == http::verb::get) {
    AnswerAccess(header, std::nullopt, reply);
    return Step::kSend;
  }
  if (header.method != http::verb::post) {
    reply.Error(405, header.method != http::verb::head);
    return Step::kSend;
  }
  // A new site waits as pending (and the console hears of it), as a refused call makes it.
  if (verdict.new_site) context_.consent->NotePending(*header.origin);
  const std::optional<std::uint64_t>& length = header.content_length;
  if (!length || *length == 0) {
    AnswerAccess(header, std::string_view(), reply);
    return Step::kSend;
  }
  if (*length > kMaxAccessBody) {
    reply.Drop("an /access body larger than " + std::to_string(kMaxAccessBody) + " bytes");
    return Step::kClose;
  }
  body_for_ = BodyFor::kAccess;
  body.ExpectUrlEncoded();
  return Step::kRead;
}

void RequestRouter::AnswerBody(const RequestHeader& header, FormBody& body, std::string_view bytes,
                               ReplyWriter& reply) const {
  switch (body_for_) {
    case BodyFor::kDecision:
      reply.Console(ConsoleRoutes::Decide(context_, bytes));
      return;
    case BodyFor::kAccess:
      AnswerAccess(header, bytes, reply);
      return;
    case BodyFor::kCommand:
      break;
  }
  std::string_view error;
  const std::optional<Form> form = body.Decode(bytes, error);
  if (form) {
    context_.forms.Answer(*form, reply);
  } else {
    reply.Drop(error);
  }
}

void RequestRouter::AnswerAccess(const RequestHeader& header,
                                 std::optional<std::string_view> post_body,
                                 ReplyWriter& reply) const {
  std::optional<AccessScope> asked;
  if (post_body) {
    asked = AskedScope(*post_body);
    if (!asked) {
      reply.Json(400, "{\"error\":\"scope is not read or change\"}");
      return;
    }
  }
  Consent* const consent = context_.consent;
  const std::string json = context_.access->Answer(
      Admission(context_.origins, consent), *header.origin, asked,
      consent != nullptr ? consent->ConsoleUrl() : std::string(), AccessDesk::Clock::now());
  reply.Json(200, json);
}

Step RequestRouter::StartForm(const RequestHeader& header, FormBody& body,
                              ReplyWriter& reply) const {
  if (!header.content_type) {
    reply.Drop("no Content-Type header");
    return Step::kClose;
  }
  const std::string_view type = MediaTypeOf(*header.content_type);
  if (type == "multipart/form-data") {
    const std::optional<std::string_view> boundary = MultipartBoundaryOf(*header.content_type);
    if (!boundary) {
      reply.Drop("multipart form without a usable boundary");
      return Step::kClose;
    }
    body.ExpectMultipart(*boundary);
    return Step::kRead;
  }
  if (type == "application/x-www-form-urlencoded") {
    const std::optional<std::uint64_t>& length = header.content_length;
    if (!length) {
      reply.Drop("URL-encoded form without a valid Content-Length");
      return Step::kClose;
    }
    if (*length > context_.limits.max_body) {
      reply.Drop("body larger than " + std::to_string(context_.limits.max_body) + " bytes");
      return Step::kClose;
    }
    body.ExpectUrlEncoded();
    return Step::kRead;
  }
  reply.Drop("no command: the body is not a form");
  return Step::kClose;
}

}  // namespace vyk
