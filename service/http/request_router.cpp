#include "service/http/request_router.h"

#include <boost/beast/core/string.hpp>
#include <optional>
#include <utility>

#include "service/form/form.h"
#include "service/form/int_text.h"
#include "service/util/append.h"

namespace vyk {
namespace {

namespace http = boost::beast::http;

// From the end of the status line to the Date header's value.
constexpr std::string_view kServerLine = "\r\nServer: vyk-server/" VYK_VERSION "\r\nDate: ";
// Enough for the headers and any command's body, so a reply is built in one allocation.
constexpr std::size_t kReplyCapacity = 512;

// Whether a GET asks for the card event stream; a query string is let through (EventSource
// pages sometimes add one to defeat caches).
bool IsEventsTarget(std::string_view target) {
  constexpr std::string_view kEvents = "/events";
  return target.substr(0, kEvents.size()) == kEvents &&
         (target.size() == kEvents.size() || target[kEvents.size()] == '?');
}

std::string_view Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

RequestRouter::RequestRouter(ServingContext& context, std::string client_address)
    : context_(context), client_(std::move(client_address)) {}

NextStep RequestRouter::OnHeader(const RequestHeader& header) {
  request_line_ = RequestLineOf(header);
  if (!context_.origins.EveryOrigin()) {
    verdict_ = context_.origins.Judge(header, local_);
    if (!verdict_.allowed()) return NextStep::Reply(Refuse(header));
  }
  switch (header.method) {
    case http::verb::get:
      return OnGet(header);
    case http::verb::post:
      return StartForm(header);
    case http::verb::options:
      return NextStep::Reply(Preflight(header));
    default:
      // A HEAD reply carries no page, as HEAD asks.
      return NextStep::Reply(ErrorReply(501, request_line_, header.method != http::verb::head));
  }
}

NextStep RequestRouter::OnGet(const RequestHeader& header) {
  const EventStreams* streams = context_.streams;
  // Only forms and the event stream are answered.
  if (streams == nullptr || !streams->enabled() || !IsEventsTarget(header.target)) {
    return NextStep::Reply({});
  }
  if (streams->full()) return NextStep::Reply(ErrorReply(503, request_line_));
  std::string reply;
  AppendStatusLine(reply, 200);
  // The Access-Control headers of the replies to POST.
  reply.append("Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n");
  AppendCorsHeaders(reply, verdict_);
  reply.append("\r\n");
  LogAccess(200);
  return {NextStep::Kind::kStream, std::move(reply), 0};
}

// Cross-origin preflight: the same permissions the replies to POST carry.
std::string RequestRouter::Preflight(const RequestHeader& header) {
  std::string reply;
  AppendStatusLine(reply, 204);
  AppendCorsHeaders(reply, verdict_);
  if (header.private_network && boost::beast::iequals(*header.private_network, "true")) {
    reply.append("Access-Control-Allow-Private-Network: true\r\n");
  }
  reply.append("Access-Control-Max-Age: 86400\r\n\r\n");
  LogAccess(204);
  return reply;
}

// Before anything of the request is looked at: no form is read, no library called.
std::string RequestRouter::Refuse(const RequestHeader& header) {
  const bool by_host = verdict_.kind == OriginVerdict::Kind::kRefusedHost;
  const std::string named =
      EscapeForLog(by_host ? header.host.value_or("") : header.origin.value_or(""));
  context_.console.Err(client_ + " refused: " +
                       (by_host ? "Host \"" + named + "\" does not name this machine"
                                : "origin \"" + named + "\" is not in ALLOWED_ORIGINS"));
  const std::string note = (by_host ? "host=\"" : "origin=\"") + named + "\"";
  return ErrorReply(403, request_line_, header.method != http::verb::head, note);
}

NextStep RequestRouter::StartForm(const RequestHeader& header) {
  if (!header.content_type) {
    Drop("no Content-Type header");
    return {};
  }
  const std::string_view type = MediaTypeOf(*header.content_type);
  if (type == "multipart/form-data") {
    const std::optional<std::string_view> boundary = MultipartBoundaryOf(*header.content_type);
    if (!boundary) {
      Drop("multipart form without a usable boundary");
      return {};
    }
    form_kind_ = FormKind::kMultipart;
    boundary_size_ = boundary->copy(boundary_.data(), boundary_.size());
    return {NextStep::Kind::kReadMultipart, {}, 0};
  }
  if (type == "application/x-www-form-urlencoded") {
    const std::optional<IntegerText> length_text =
        header.content_length ? ParseIntegerText(*header.content_length) : std::nullopt;
    const std::optional<std::int64_t> length =
        length_text ? ToInt64(*length_text) : std::optional<std::int64_t>();
    if (!length || *length < 0) {
      Drop("URL-encoded form without a valid Content-Length");
      return {};
    }
    if (static_cast<std::uint64_t>(*length) > context_.limits.max_body) {
      Drop("body larger than " + std::to_string(context_.limits.max_body) + " bytes");
      return {};
    }
    form_kind_ = FormKind::kUrlEncoded;
    return {NextStep::Kind::kReadExact, {}, static_cast<std::size_t>(*length)};
  }
  Drop("no command: the body is not a form");
  return {};
}

std::size_t RequestRouter::MultipartLength(std::string_view received) {
  MultipartScan scan = ScanMultipart(received, Boundary());
  switch (scan.status) {
    case MultipartScan::Status::kTruncated:
      return std::string_view::npos;
    case MultipartScan::Status::kComplete: {
      const std::size_t end = scan.end;
      scanned_ = std::move(scan);
      return end;
    }
    case MultipartScan::Status::kMalformed:
      break;
  }
  // No more bytes can make it decode: answer now, with what has arrived.
  scanned_ = std::move(scan);
  return received.size();
}

std::string RequestRouter::OnBody(std::string_view body) {
  Form form;
  if (form_kind_ == FormKind::kMultipart) {
    if (!scanned_) scanned_ = ScanMultipart(body, Boundary());
    if (scanned_->status != MultipartScan::Status::kComplete) {
      Drop(scanned_->error);
      return {};
    }
    form = std::move(scanned_->form);
    scanned_.reset();
  } else {
    form = DecodeUrlEncoded(body);
  }
  context_.forms.Answer(form, *this);
  return std::move(reply_);
}

std::string& RequestRouter::Ok() {
  reply_.reserve(kReplyCapacity);
  if (!verdict_.vary) {
    AppendAll(reply_, {"HTTP/1.0 200 OK", kServerLine, context_.date.header(),
                       "\r\nContent-type: text/html\r\n", kEveryOriginCorsHeaders, "\r\n"});
  } else {
    AppendAll(reply_, {"HTTP/1.0 200 OK", kServerLine, context_.date.header(),
                       "\r\nContent-type: text/html\r\n"});
    AppendCorsHeaders(reply_, verdict_);
    reply_.append("\r\n");
  }
  LogAccess(200);
  return reply_;
}

std::string RequestRouter::ErrorReply(int status, std::string_view request_line, bool with_page,
                                      std::string_view note) {
  if (request_line_.empty()) request_line_ = request_line;
  const std::string page = "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " +
                           std::string(Reason(status)) + "</title></head><body><h1>" +
                           std::to_string(status) + " " + std::string(Reason(status)) +
                           "</h1></body></html>\n";
  std::string reply;
  AppendStatusLine(reply, status);
  reply.append("Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n");
  reply.append("Content-Length: ").append(std::to_string(page.size())).append("\r\n\r\n");
  if (with_page) reply.append(page);
  LogAccess(status, note);
  return reply;
}

void RequestRouter::AppendStatusLine(std::string& reply, int status) {
  AppendAll(reply, {"HTTP/1.0 ", NumberText(status).view(), " ", Reason(status), kServerLine,
                    context_.date.header(), "\r\n"});
}

void RequestRouter::LogAccess(int status, std::string_view note) {
  const std::string escaped =
      NeedsEscapeForLog(request_line_) ? EscapeForLog(request_line_) : std::string();
  const std::string_view request = escaped.empty() ? std::string_view(request_line_) : escaped;
  // The note, rare, costs the common line nothing.
  const LineBuilder line =
      note.empty() ? LineBuilder({client_, " - - [", context_.date.log(), "] \"", request, "\" ",
                                  NumberText(status).view(), " -"})
                   : LineBuilder({client_, " - - [", context_.date.log(), "] \"", request, "\" ",
                                  NumberText(status).view(), " - ", note});
  context_.console.Err(line.view());
}

void RequestRouter::Drop(std::string_view reason) {
  context_.console.Err(client_ + " dropped request: " + std::string(reason));
}

}  // namespace vyk
