#include "service/http/reply_writer.h"

#include <chrono>

#include "service/access/access.h"
#include "service/form/int_text.h"
#include "service/util/json_string.h"

namespace vyk {
namespace {

// From the end of the status line to the Date header's value.
constexpr std::string_view kServerLine = "\r\nServer: vyk-server/" VYK_VERSION "\r\nDate: ";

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
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

void ReplyWriter::Busy(std::string_view why) {
  context_.console.Err(client_ + " answered 503: " + std::string(why));
  Error(503);
}

FinishReply ReplyWriter::Later() {
  deferred_ = true;
  return later_();
}

std::string& ReplyWriter::Ok() {
  // "text/html" whatever the body, JSON too: the header the protocol specifies for every answer.
  text_.append("HTTP/1.0 200 OK").append(kServerLine).append(context_.date.header());
  text_.append("\r\nContent-type: text/html\r\n");
  if (!verdict_.vary) {
    text_.append(kEveryOriginCorsHeaders);
  } else {
    AppendCorsHeaders(text_, verdict_);
  }
  text_.append("\r\n");
  LogAccess(200);
  return text_;
}

void ReplyWriter::Drop(std::string_view reason) {
  // A flood of one sender's broken requests writes a line at each tenfold count, not one each.
  if (context_.consent != nullptr) {
    const Consent::Repeat repeat =
        context_.consent->NoteRefusal(sender_.empty() ? "client " + client_ : sender_,
                                      std::chrono::steady_clock::now(), "dropped");
    if (!repeat.first) {
      if (!repeat.summary.empty()) context_.console.Err(repeat.summary);
      return;
    }
  }
  context_.console.Err(client_ + " dropped request: " + std::string(reason));
}

void ReplyWriter::RefuseChange(std::string_view command) {
  const std::string_view origin = AllowedOrigin();
  context_.console.Err(client_ + " refused: origin \"" + EscapeForLog(origin) +
                       "\" may read cards only, and " + std::string(command) + " changes one");
  std::string body = "{\"error\":\"read-only\",\"origin\":";
  AppendJsonString(body, origin);
  body.append(",\"command\":\"").append(command);
  body.append(
      "\",\"message\":\"this site may read cards only; the person at this computer can allow it "
      "to change them on the console page\"}");
  Json(403, body);
  // What the site tried counts among what it did.
  Ran({command, CommandKind::kChange, {}, "refused: reading only"});
}

void ReplyWriter::Ran(const CommandRecord& record) {
  const std::string_view origin = AllowedOrigin();
  if (context_.access == nullptr || origin.empty()) return;
  context_.access->activity().Record(origin, record, SiteActivity::Clock::now());
}

void ReplyWriter::Json(int status, std::string_view body) {
  AppendStatusLine(status);
  text_.append("Connection: close\r\nContent-Type: application/json\r\nContent-Length: ");
  text_.append(std::to_string(body.size())).append("\r\nCache-Control: no-store\r\n");
  AppendCors();
  text_.append("\r\n").append(body);
  LogAccess(status);
}

std::string_view ReplyWriter::AllowedOrigin() const {
  if (!verdict_.vary) return {};
  return kept_origin_ ? std::string_view(*kept_origin_) : verdict_.allow_origin;
}

// Content-Length counts the page even when with_page is false, as a reply to HEAD should: for 403
// it says 106 either way. No Access-Control lines are added, so a page of another origin cannot
// read the error. `note` is logged as given, so client text in it must be escaped beforehand.
void ReplyWriter::Error(int status, bool with_page, std::string_view note) {
  const std::string page = "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " +
                           std::string(Reason(status)) + "</title></head><body><h1>" +
                           std::to_string(status) + " " + std::string(Reason(status)) +
                           "</h1></body></html>\n";
  AppendStatusLine(status);
  text_.append("Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n");
  text_.append("Content-Length: ").append(std::to_string(page.size())).append("\r\n\r\n");
  if (with_page) text_.append(page);
  LogAccess(status, note);
}

void ReplyWriter::Preflight(bool private_network) {
  AppendStatusLine(204);
  AppendCors();
  if (private_network) text_.append("Access-Control-Allow-Private-Network: true\r\n");
  text_.append("Access-Control-Max-Age: 86400\r\n\r\n");
  LogAccess(204);
}

void ReplyWriter::StreamHeader() {
  AppendStatusLine(200);
  // The Access-Control headers of the replies to POST.
  text_.append("Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n");
  AppendCors();
  text_.append("\r\n");
  LogAccess(200);
}

void ReplyWriter::Version() {
  constexpr std::string_view kBody = "{\"version\":\"" VYK_VERSION "\"}";
  AppendStatusLine(200);
  text_.append("Content-Type: application/json\r\nContent-Length: ");
  text_.append(std::to_string(kBody.size())).append("\r\nCache-Control: no-store\r\n");
  AppendCors();
  text_.append("\r\n").append(kBody);
  LogAccess(200);
}

// Same-origin replies: no Access-Control header.
void ReplyWriter::Console(const ConsoleAnswer& answer) {
  if (answer.status != 200) {
    Error(answer.status, true, answer.note);
    return;
  }
  AppendStatusLine(200);
  text_.append("Connection: close\r\nContent-Type: ").append(answer.content_type);
  text_.append("\r\nContent-Length: ").append(std::to_string(answer.body.size()));
  text_.append("\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
  if (answer.page) {
    // The console decides who may use the reader: no other page may show it in a frame. Images
    // may also be data: URLs, the pages' empty icon.
    text_.append(
        "Content-Security-Policy: default-src 'self'; img-src 'self' data:; frame-ancestors "
        "'none'; form-action 'self'\r\nX-Frame-Options: DENY\r\nReferrer-Policy: "
        "no-referrer\r\n");
  }
  text_.append("\r\n").append(answer.body);
  LogAccess(200, answer.note);
}

void ReplyWriter::AppendCors() {
  if (!kept_origin_) {
    AppendCorsHeaders(text_, verdict_);
    return;
  }
  OriginVerdict verdict = verdict_;
  verdict.allow_origin = *kept_origin_;
  AppendCorsHeaders(text_, verdict);
}

void ReplyWriter::AppendStatusLine(int status) {
  text_.append("HTTP/1.0 ").append(std::to_string(status)).append(" ").append(Reason(status));
  text_.append(kServerLine).append(context_.date.header()).append("\r\n");
}

void ReplyWriter::LogAccess(int status, std::string_view note) {
  if (unlogged_) return;
  std::string line = client_ + " - - [" + std::string(context_.date.log()) + "] \"" +
                     EscapeForLog(request_line_) + "\" " + std::to_string(status) + " -";
  if (!note.empty()) line.append(" ").append(note);
  context_.console.Err(line);
}

}  // namespace vyk
