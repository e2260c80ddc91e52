// The request path in process: an Exchange (request parser, router, form body, reply writer) fed
// bytes as the serving loop feeds them, whole or in two parts at every split point, with a form
// handler that answers with the fields it got.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/access/origin_policy.h"
#include "service/http/http_date.h"
#include "service/http/server_limits.h"
#include "service/http/serving_context.h"
#include "tests/support/serve_exchange.h"

namespace vyk {
namespace {

// Keeps a copy of each line, as the views passed in need not outlive the call, and holds the two
// outputs apart so that a test can tell which one a line went to.
class RecordingConsole : public Console {
 public:
  void Out(std::string_view line) override { out.emplace_back(line); }
  void Err(std::string_view line) override { err.emplace_back(line); }
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Answers "name=value;" for each field; a form without fields is dropped.
class EchoForms : public FormHandler {
 public:
  // The reason given to Drop comes back in the console line as "dropped request: empty form".
  // Otherwise Ok hands out the body text, and the fields are appended to it in form order, so a
  // reply shows both the decoding and the order.
  void Answer(const Form& form, FormReply& reply) override {
    if (form.empty()) return reply.Drop("empty form");
    std::string& out = reply.Ok();
    for (const FormField& field : form) {
      out.append(field.name).append("=").append(field.value).append(";");
    }
  }
};

// One request and all that must come of it. Cases that end in kSend have a status line; those that
// end in kClose have neither status line nor body.
struct Case {
  const char* name;
  std::string request;
  Step last;
  std::string status_line;  // the reply's first line; empty: no reply
  std::string body;         // after the reply's header
  // Matched as a part of the line, since the line also starts with an address; empty means that
  // nothing may be printed.
  std::string console;      // in the one console line, which is on standard error
};

// Sends no Content-Length, so only the closing "--XY--" tells that the body is complete.
std::string Multipart(std::string_view parts_and_end) {
  return "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XY\r\n\r\n" +
         std::string(parts_and_end);
}

// Ends with the line break that comes before the next boundary. Followed by "--XY--" it makes a
// complete body; alone it is a body cut short.
const std::string kPart =
    "--XY\r\nContent-Disposition: form-data; name=\"vYkFunct\"\r\n\r\nOPEN\r\n";

std::vector<Case> Cases() {
  const std::string big(ServerLimits().max_header + 10, 'a');
  return {
      {"url-encoded form",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 16\r\n\r\nvYkFunct=A&b=%41",
       Step::kSend, "HTTP/1.0 200 OK", "vYkFunct=A;b=A;", "\"POST / HTTP/1.0\" 200 -"},
      {"url-encoded form and more bytes",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 10\r\n\r\nvYkFunct=AvYkFunct=B",
       Step::kSend, "HTTP/1.0 200 OK", "vYkFunct=A;", "\"POST / HTTP/1.0\" 200 -"},
      {"url-encoded cut short",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 16\r\n\r\nvYkFunct=A",
       Step::kClose, "", "", "dropped request: connection closed inside the request body"},
      // HTTP lets a length be repeated as a list; here it frames no form.
      {"a list of lengths",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 10, 10\r\n\r\nvYkFunct=A",
       Step::kClose, "", "", "dropped request: URL-encoded form without a valid Content-Length"},
      {"a length past 63 bits",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 18446744073709551615\r\n\r\nvYkFunct=A",
       Step::kClose, "", "", "dropped request: body larger than 1048576 bytes"},
      {"multipart form", Multipart(kPart + "--XY--\r\n"), Step::kSend, "HTTP/1.0 200 OK",
       "vYkFunct=OPEN;", "\"POST / HTTP/1.1\" 200 -"},
      {"multipart cut short", Multipart(kPart), Step::kClose, "", "",
       "dropped request: connection closed inside the request body"},
      {"multipart malformed", Multipart("--XY\r\nContent-Type: text/plain\r\n\r\nx\r\n--XY--\r\n"),
       Step::kClose, "", "", "dropped request: multipart part without Content-Disposition"},
      {"form the handler drops",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded"
       "\r\nContent-Length: 0\r\n\r\n",
       Step::kClose, "", "", "dropped request: empty form"},
      {"no content type", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b", Step::kClose, "", "",
       "dropped request: no Content-Type header"},
      {"not a form", "POST / HTTP/1.0\r\nContent-Type: text/plain\r\n\r\n", Step::kClose, "", "",
       "dropped request: no command: the body is not a form"},
      {"no length", "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n",
       Step::kClose, "", "", "dropped request: URL-encoded form without a valid Content-Length"},
      {"body too long",
       "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 99999999\r\n\r\n",
       Step::kClose, "", "", "dropped request: body larger than 1048576 bytes"},
      {"GET elsewhere", "GET / HTTP/1.0\r\n\r\n", Step::kClose, "", "", ""},
      {"preflight", "OPTIONS / HTTP/1.1\r\nAccess-Control-Request-Private-Network: true\r\n\r\n",
       Step::kSend, "HTTP/1.0 204 No Content", "", "\"OPTIONS / HTTP/1.1\" 204 -"},
      {"HEAD", "HEAD / HTTP/1.0\r\n\r\n", Step::kSend, "HTTP/1.0 501 Not Implemented", "",
       "\"HEAD / HTTP/1.0\" 501 -"},
      {"PUT", "PUT / HTTP/1.0\r\n\r\n", Step::kSend, "HTTP/1.0 501 Not Implemented",
       "<!DOCTYPE html>\n<html><head><title>501 Not Implemented</title></head><body><h1>501 Not "
       "Implemented</h1></body></html>\n",
       "\"PUT / HTTP/1.0\" 501 -"},
      {"header too large", "GET /" + big + " HTTP/1.0\r\n\r\n", Step::kSend,
       "HTTP/1.0 431 Request Header Fields Too Large",
       "<!DOCTYPE html>\n<html><head><title>431 Request Header Fields Too "
       "Large</title></head><body>"
       "<h1>431 Request Header Fields Too Large</h1></body></html>\n",
       "431 -"},
      {"header cut short", "POST / HTTP/1.0\r\nContent-", Step::kClose, "", "",
       "dropped request: connection closed inside the request header"},
      {"nothing sent", "", Step::kClose, "", "", ""},
  };
}

TEST(ExchangeTest, RepliesAndDropsWhateverTheSplit) {
  HttpDate date;
  const ServerLimits limits;
  const OriginPolicy every_origin;
  EchoForms forms;
  // The date, limits, policy and form handler serve all the cases; only the console and the
  // context are made anew for each split.
  for (const Case& c : Cases()) {
    // Every split of a short request; some tens of a long one.
    const std::size_t step = c.request.size() / 64 + 1;
    // Both ends are included: at 0 and at the full size one of the two parts is empty. A request
    // under 64 bytes moves by 1; one of 1000 bytes moves by 1000 / 64 + 1 = 16, which gives 63
    // splits. The empty request still runs once, at split 0.
    for (std::size_t split = 0; split <= c.request.size(); split += step) {
      // The checks below are shared by all cases, so a failure needs the case and the split to be
      // traced.
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      // A fresh console for each split lets the checks below count the lines of this one exchange.
      RecordingConsole console;
      ServingContext context{forms, console, date, limits, every_origin};
      const test::Exchanged served = test::ServeExchange(c.request, split, context);
      EXPECT_EQ(served.last, c.last);
      EXPECT_FALSE(served.receiving);
      const std::string_view reply = served.reply;
      // Without a reply, find gives npos and substr yields the empty text, which equals the empty
      // status_line; so this line also checks that a dropped request gets no bytes back.
      EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status_line);
      const std::size_t header_end = reply.find("\r\n\r\n");
      if (!c.status_line.empty()) {
        // Must stop the test here: npos + 4 would wrap round to 3 and compare the body from the
        // wrong place.
        ASSERT_NE(header_end, std::string_view::npos);
        // The 4 skips the blank line's "\r\n\r\n". For the 204 and the HEAD reply the body is
        // empty, so nothing at all may follow the header.
        EXPECT_EQ(reply.substr(header_end + 4), c.body);
      }
      EXPECT_TRUE(console.out.empty());
      if (c.console.empty()) {
        EXPECT_TRUE(console.err.empty());
      } else {
        // Exactly one line for each exchange that reports, whatever the split; the assertion also
        // guards the err[0] below.
        ASSERT_EQ(console.err.size(), 1u);
        EXPECT_NE(console.err[0].find(c.console), std::string::npos) << console.err[0];
        // rfind from position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(console.err[0].rfind("127.0.0.1 ", 0), 0u) << console.err[0];
      }
    }
  }
}

// The 200 to a form carries the fixed headers before its body, every origin allowed.
TEST(ExchangeTest, FormReplyHeaders) {
  HttpDate date;
  const ServerLimits limits;
  const OriginPolicy every_origin;
  EchoForms forms;
  RecordingConsole console;
  ServingContext context{forms, console, date, limits, every_origin};
  const std::string request = Multipart(kPart + "--XY--\r\n");
  // A split at the full size puts the whole request in one part.
  const test::Exchanged served = test::ServeExchange(request, request.size(), context);
  EXPECT_EQ(served.arrived, request.size());  // the closing line end too: no slow close
  const std::string& reply = served.reply;
  // Stops at the slash, so the test holds for any version number.
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nServer: vyk-server/", 0), 0u) << reply;
  // The leading line end ties each name to the start of a line, and the blank line after the last
  // entry requires it to be the final header. The order of the others is left open.
  for (const char* header :
       {"\r\nContent-type: text/html\r\n", "\r\nAccess-Control-Allow-Origin: *\r\n",
        "\r\nAccess-Control-Allow-Methods: GET,POST,OPTIONS\r\n",
        "\r\nAccess-Control-Allow-Headers: *\r\n\r\n"}) {
    EXPECT_NE(reply.find(header), std::string::npos) << header;
  }
}

}  // namespace
}  // namespace vyk
