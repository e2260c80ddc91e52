/*
 * Decides what happens to one HTTP request and builds the bytes of its reply. OnHeader comes
 * first: it records the request line, then either answers at once or, for a form POST, stores how
 * the body is encoded and tells the serving loop what to read. For multipart, MultipartLength
 * leaves its scan in scanned_ for OnBody. OnBody decodes the form, looks up the command it names,
 * runs it and appends the result after the headers. Requests given up on go through Drop and yield
 * an empty reply.
 */
#include "service/post_handler.h"

#include <boost/beast/core/string.hpp>
#include <optional>
#include <utility>

#include "service/append.h"
#include "service/commands.h"
#include "service/form.h"
#include "service/http_response.h"
#include "service/int_text.h"
#include "service/params.h"

namespace vyk {
namespace {

namespace http = boost::beast::http;

// From the end of the status line to the Date header's value.
constexpr std::string_view kServerLine = "\r\nServer: vyk-server/1.0\r\nDate: ";
// Enough for the headers and any command's body, so a reply is built in one allocation.
constexpr std::size_t kReplyCapacity = 512;
// Every line here carries its own line end, so the text fits between other headers; the blank line
// that closes the header section is left to the caller.
constexpr std::string_view kAllowHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n";

std::string_view Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Error";
  }
}

// A failure description as one console line: no line ends inside.
std::string OneLine(std::string_view text) {
  // Replacement is byte for byte, so a CR LF pair becomes two blanks.
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

std::string RequestLineOf(const RequestHeader& header) {
  std::string line;
  AppendAll(line, {header.method_text, " ", header.target,
                   header.version == 10 ? " HTTP/1.0" : " HTTP/1.1"});
  return line;
}

MyPOSTHandler::MyPOSTHandler(ServiceContext& context, std::string client_address)
    : context_(context), client_(std::move(client_address)) {}

NextStep MyPOSTHandler::OnHeader(const RequestHeader& header) {
  // Must be set before the dispatch, because LogAccess and the 501 reply below read it.
  request_line_ = RequestLineOf(header);
  switch (header.method) {
    case http::verb::get:
      return NextStep::Reply(do_GET());
    case http::verb::post:
      return do_POST(header);
    case http::verb::options:
      return NextStep::Reply(do_OPTIONS(header));
    default:
      // A HEAD reply carries no page, as HEAD asks.
      return NextStep::Reply(ErrorReply(501, request_line_, header.method != http::verb::head));
  }
}

// The empty reply closes the connection, and as LogAccess is not called, a GET leaves no access
// line.
std::string MyPOSTHandler::do_GET() { return {}; }

// Cross-origin preflight: the same permissions the replies to POST carry.
std::string MyPOSTHandler::do_OPTIONS(const RequestHeader& header) {
  std::string reply;
  StatusLine(reply, 204);
  reply.append(kAllowHeaders);
  if (header.private_network && boost::beast::iequals(*header.private_network, "true")) {
    reply.append("Access-Control-Allow-Private-Network: true\r\n");
  }
  reply.append("Access-Control-Max-Age: 86400\r\n\r\n");
  LogAccess(204);
  return reply;
}

NextStep MyPOSTHandler::do_POST(const RequestHeader& header) {
  if (!header.content_type) {
    Drop("no Content-Type header");
    // A default NextStep is kReply with an empty reply, so the connection closes without an
    // answer.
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
    // The boundary is a view into the received bytes, which go stale once the body is read into
    // the same buffer, hence the copy. copy() returns the count it stored, which boundary() uses
    // as the length.
    boundary_size_ = boundary->copy(boundary_.data(), boundary_.size());
    return {NextStep::Kind::kReadMultipart, {}, 0};
  }
  if (type == "application/x-www-form-urlencoded") {
    // A missing header, a text that is not an integer and a number ToInt64 refuses all end as an
    // empty length, so one check below covers them together with negative values.
    const std::optional<IntegerText> length_text =
        header.content_length ? ParseIntegerText(*header.content_length) : std::nullopt;
    const std::optional<std::int64_t> length =
        length_text ? ToInt64(*length_text) : std::optional<std::int64_t>();
    if (!length || *length < 0) {
      Drop("URL-encoded form without a valid Content-Length");
      return {};
    }
    // The cast cannot wrap, as negative lengths are gone by now. The limit itself is allowed:
    // 1048576 passes and 1048577 is dropped before any body byte is asked for.
    if (static_cast<std::uint64_t>(*length) > kMaxBodySize) {
      Drop("body larger than " + std::to_string(kMaxBodySize) + " bytes");
      return {};
    }
    form_kind_ = FormKind::kUrlEncoded;
    return {NextStep::Kind::kReadExact, {}, static_cast<std::size_t>(*length)};
  }
  Drop("no command: the body is not a form");
  return {};
}

std::size_t MyPOSTHandler::MultipartLength(std::string_view received) {
  MultipartScan scan = ScanMultipart(received, boundary());
  switch (scan.status) {
    case MultipartScan::Status::kTruncated:
      // Nothing is kept from a truncated scan; the next call is given all the bytes again.
      return std::string_view::npos;
    case MultipartScan::Status::kComplete: {
      // Read before the move, which leaves scan unfit for further use.
      const std::size_t end = scan.end;
      scanned_ = std::move(scan);
      return end;
    }
    case MultipartScan::Status::kMalformed:
      break;
  }
  // No more bytes can make it decode: answer now, with what has arrived.
  scanned_ = std::move(scan);
  // The failed scan stays in scanned_, so OnBody finds its error there and drops the request
  // without scanning again.
  return received.size();
}

std::string MyPOSTHandler::OnBody(std::string_view body) {
  Form form;
  if (form_kind_ == FormKind::kMultipart) {
    // Scans only when MultipartLength left no result, for example when it last answered npos. A
    // body that is still incomplete then fails the status check below.
    if (!scanned_) scanned_ = ScanMultipart(body, boundary());
    if (scanned_->status != MultipartScan::Status::kComplete) {
      Drop(scanned_->error);
      return {};
    }
    form = std::move(scanned_->form);
    scanned_.reset();
  } else {
    form = DecodeUrlEncoded(body);
  }
  std::string joined;
  // The view points into form or into joined, so both must outlive every use of name.
  const std::optional<std::string_view> name = FindText(form, FUNCTION, joined);
  if (!name) {
    Drop("form without vYkFunct");
    return {};
  }
  const Command* command = FindCommand(*name);
  if (command == nullptr) {
    Drop("unknown command \"" + EscapeForLog(*name) + "\"");
    return {};
  }

  std::string reply;
  reply.reserve(kReplyCapacity);
  // Writes the headers and logs the 200 before the command runs, so a command that throws still
  // shows as 200 in the access log; its failure appears only as a console line.
  get_headers(reply);
  try {
    const CommandContext command_context{form, context_.config, context_.reader};
    const ZqResponse result = command->handler(command_context);
    AppendHttpResponse(reply, result, command->name, context_.config);
  } catch (const std::exception& e) {
    // The client keeps the headers and gets an empty body.
    context_.console.Out(OneLine(e.what()));
  }
  return reply;
}

void MyPOSTHandler::get_headers(std::string& reply) {
  // No Content-Length is sent, so the client takes the body to end where the connection closes.
  // The last line end closes the header section, and whatever is appended next is body.
  AppendAll(reply, {"HTTP/1.0 200 OK", kServerLine, context_.date.header(),
                    "\r\nContent-type: text/html\r\n", kAllowHeaders, "\r\n"});
  LogAccess(200);
}

std::string MyPOSTHandler::ErrorReply(int status, std::string_view request_line, bool with_page) {
  // When OnHeader has run, its line is kept; an error raised before that has only the caller's
  // text to log.
  if (request_line_.empty()) request_line_ = request_line;
  const std::string page = "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " +
                           std::string(Reason(status)) + "</title></head><body><h1>" +
                           std::to_string(status) + " " + std::string(Reason(status)) +
                           "</h1></body></html>\n";
  std::string reply;
  StatusLine(reply, status);
  reply.append("Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n");
  // Counts the page even when with_page is false, since a reply to HEAD states the size without
  // sending the content.
  reply.append("Content-Length: ").append(std::to_string(page.size())).append("\r\n\r\n");
  if (with_page) reply.append(page);
  LogAccess(status);
  return reply;
}

void MyPOSTHandler::StatusLine(std::string& reply, int status) {
  // The NumberText temporary lives until the end of the full expression, so its view is still
  // valid while AppendAll copies. Status 204 gives "HTTP/1.0 204 No Content", followed by the
  // Server and Date lines.
  AppendAll(reply, {"HTTP/1.0 ", NumberText(status).view(), " ", Reason(status), kServerLine,
                    context_.date.header(), "\r\n"});
}

void MyPOSTHandler::LogAccess(int status) {
  // Stays empty when nothing needs escaping, so the usual line is logged without a copy. Escaping
  // never shortens a text, so an empty result can only mean that the raw line is to be used.
  const std::string escaped =
      NeedsEscapeForLog(request_line_) ? EscapeForLog(request_line_) : std::string();
  const LineBuilder line({client_, " - - [", context_.date.log(), "] \"",
                          escaped.empty() ? std::string_view(request_line_) : escaped, "\" ",
                          NumberText(status).view(), " -"});
  context_.console.Err(line.view());
}

void MyPOSTHandler::Drop(std::string_view reason) {
  // The reason is written as given, so client text has to be escaped before it goes in, as OnBody
  // does with an unknown command name.
  context_.console.Err(client_ + " dropped request: " + std::string(reason));
}

}  // namespace vyk
