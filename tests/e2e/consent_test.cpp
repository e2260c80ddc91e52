// Ask mode: pages of unknown origins are refused and wait as pending until the person allows or
// denies them on the console page the service serves; only that page may decide; decisions last
// across a restart. Also the mends found on the way: client text on the console as \xNN, and a
// bind failure that names LISTEN_ADDRESS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/json_check.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

// Talks to the service with handwritten HTTP requests, so that each test controls the Host, Origin
// and Sec-Fetch-Site headers that decide whether a caller is let in. AskConstants and Asking build
// a configuration with ask mode on, and Form builds the requests. AskModeTest starts one such
// server with decisions already on file; a refused origin becomes pending, and a decision posted
// from the console's own origin changes what its next call gets. The remaining tests start their
// own servers for other modes, refused settings, log escaping and a failed bind.
constexpr std::string_view kSeededDecisions =
    "# a person's notes\nallow https://allowed.example\n\n  deny   https://denied.example  \n";

// The extra entries come after the standard ones. Tests rely on this to pass a second
// ASK_NEW_ORIGINS or LISTEN_ADDRESS and expect the later value to be in force.
std::string AskConstants(const std::string& more = {}) {
  return "<constants>\n  <e key=\"SERVER_PORT\">{PORT}</e>\n  <e key=\"RESPONSE_TYPE\">JSON</e>\n"
         "  <e key=\"LISTEN_ADDRESS\">127.0.0.1</e>\n  <e key=\"ASK_NEW_ORIGINS\">yes</e>\n" +
         more + "</constants>\n";
}

ServerOptions Asking(const std::string& more = {}) {
  ServerOptions options;
  options.constants = AskConstants(more);
  return options;
}

// The lines are complete header lines, each ending in CRLF, and no Host is added: a caller that
// leaves it out sends a request without one, which some cases need.
std::string Form(const std::string& method, const std::string& target, const std::string& lines,
                 const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\n" + lines +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The whole text comes back when it holds no CRLF, so an empty or broken reply shows up in the
// failed comparison.
std::string StatusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Every byte of `text` as %NN: what a form posts, whatever the bytes.
std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

// Whether every console line is printable ASCII and at most `longest` bytes.
bool ReadableLines(const std::string& log, std::size_t longest) {
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = std::min(log.find('\n', start), log.size());
    const std::string_view line = std::string_view(log).substr(start, end - start);
    if (line.size() > longest) return false;
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// The status line of the reply to `request`, read without waiting for the end of an event stream.
std::string StatusLineAt(int port, const std::string& request) {
  // Needed for /events: an accepted stream stays open, so reading until the server closes would
  // not return.
  const int fd = ConnectLoopback("127.0.0.1", port);
  if (fd < 0) return "<connect failed>";
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error instead
  // of a SIGPIPE that would end the test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  char chunk[512];
  // One recv may deliver less than a line, so pieces are collected until the first CRLF. A close
  // or an error ends the loop with whatever has arrived.
  while (received.find("\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return StatusOf(received);
}

// Looks at the head only, so a body cannot supply a match. The "-" for an absent header is the
// same mark the case table uses.
std::string AllowOriginOf(const std::string& reply) {
  std::smatch match;
  const std::string head = HeadOf(reply);
  return std::regex_search(head, match, std::regex("Access-Control-Allow-Origin: ([^\r]*)\r\n"))
             ? match[1].str()
             : "-";
}

class AskModeTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(
        Asking("  <e key=\"ALLOWED_ORIGINS\">https://listed.example</e>\n"));
    // Written before Start, because the decisions are expected to be in force from the first
    // request. The text also exercises the parser: a comment, a blank line and extra blanks around
    // and between the words must all be accepted.
    WriteFile(server_->dir() + "/origins.txt", std::string(kSeededDecisions));
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    port_ = std::to_string(server_->port());
    host_ = "Host: 127.0.0.1:" + port_ + "\r\n";
    own_ = "http://127.0.0.1:" + port_;
  }

  // The caller's lines must include the Host; it is not added here, so that a foreign one can be
  // tried.
  std::string CardId(const std::string& lines) const {
    return server_->Exchange(Form("POST", "/", lines, "vYkFunct=GET_CARD_ID_EX"));
  }
  // Sends to the path where decisions are made. The origin being decided is in the body, while the
  // Origin header says who decides.
  std::string Decide(const std::string& lines, const std::string& body) const {
    return server_->Exchange(Form("POST", "/console/origins", lines, body));
  }
  // Given lines replace the usual Host instead of adding to it, so they must bring their own.
  std::string List(const std::string& lines = {}) const {
    return server_->Exchange("GET /console/origins HTTP/1.1\r\n" + (lines.empty() ? host_ : lines) +
                             "\r\n");
  }

  std::unique_ptr<ServerProcess> server_;
  std::string port_;
  // A full header line with its CRLF, ready to be joined with others.
  std::string host_;
  // The service's own origin, which the browser sends from the console page; no slash at the end.
  std::string own_;
};

TEST_F(AskModeTest, OriginsDecisionsAndHeaders) {
  const struct {
    std::string lines;
    std::string status;
    std::string allow_origin;  // "-": none
  } cases[] = {
      // Scripts on this machine send neither Origin nor Sec-Fetch-Site.
      {"", "HTTP/1.0 200 OK", "-"},
      {"Sec-Fetch-Site: same-origin\r\n", "HTTP/1.0 200 OK", "-"},
      {"Sec-Fetch-Site: none\r\n", "HTTP/1.0 200 OK", "-"},
      // An image, a frame or a form navigation from another site.
      {"Sec-Fetch-Site: cross-site\r\n", "HTTP/1.0 403 Forbidden", "-"},
      {"Sec-Fetch-Site: Same-Site\r\n", "HTTP/1.0 403 Forbidden", "-"},
      {"Origin: https://listed.example\r\n", "HTTP/1.0 200 OK", "https://listed.example"},
      {"Origin: https://allowed.example\r\n", "HTTP/1.0 200 OK", "https://allowed.example"},
      {"Origin: https://denied.example\r\n", "HTTP/1.0 403 Forbidden", "-"},
      {"Origin: https://new.example\r\n", "HTTP/1.0 403 Forbidden", "-"},
      {"Origin: https://new.example\r\nSec-Fetch-Site: same-origin\r\n", "HTTP/1.0 403 Forbidden",
       "-"},
      {"Origin: null\r\n", "HTTP/1.0 403 Forbidden", "-"},
      {"Origin: https://junk.example/path\r\n", "HTTP/1.0 403 Forbidden", "-"},
      // The service's own origin: the console page.
      {"Origin: {OWN}\r\n", "HTTP/1.0 200 OK", "{OWN}"},
      {"Origin: http://127.0.0.1:1\r\n", "HTTP/1.0 403 Forbidden", "-"},
  };
  const auto fill = [this](std::string text) {
    text = std::regex_replace(text, std::regex("\\{OWN\\}"), own_);
    return std::regex_replace(text, std::regex("\\{PORT\\}"), port_);
  };
  for (const std::string& host : {host_, std::string("Host: evil.example:" + port_ + "\r\n")}) {
    const bool rebound = host != host_;
    for (const auto& c : cases) {
      server_->ClearSimLog();
      const std::string reply = CardId(host + fill(c.lines));
      const bool allowed = !rebound && c.status == "HTTP/1.0 200 OK";
      EXPECT_EQ(StatusOf(reply), allowed ? "HTTP/1.0 200 OK" : "HTTP/1.0 403 Forbidden")
          << host << c.lines;
      EXPECT_EQ(AllowOriginOf(reply), allowed ? fill(c.allow_origin) : "-") << host << c.lines;
      EXPECT_EQ(server_->SimLog().size() != 0, allowed) << host << c.lines;
      // Nor does another site's image take an event stream slot.
      const std::string events =
          StatusLineAt(server_->port(), "GET /events HTTP/1.1\r\n" + host + fill(c.lines) + "\r\n");
      EXPECT_EQ(events, allowed ? "HTTP/1.0 200 OK" : "HTTP/1.0 403 Forbidden") << host << c.lines;
    }
  }
  // Pending: only the real origins that asked (through a Host of this machine), most recent first.
  EXPECT_EQ(
      BodyOf(List()),
      "{\"origins\":[{\"origin\":\"https://"
      "listed.example\",\"site\":\"listed.example\",\"state\":\"listed\","
      "\"scope\":\"change\"},"
      "{\"origin\":\"http://127.0.0.1:1\",\"site\":\"127.0.0.1\",\"state\":\"pending\"},"
      "{\"origin\":\"https://new.example\",\"site\":\"new.example\",\"state\":\"pending\"},"
      "{\"origin\":\"https://"
      "allowed.example\",\"site\":\"allowed.example\",\"state\":\"allowed\",\"scope\":\"change\"},"
      "{\"origin\":\"https://denied.example\",\"site\":\"denied.example\",\"state\":\"denied\"}]}");
  const std::string log = server_->StderrWith({"GET /console/origins"});
  const std::string asks =
      "vyk-server: https://new.example asks to use the card reader; allow or "
      "deny it at http://127.0.0.1:" +
      port_ + "/console\n";
  EXPECT_NE(log.find(asks), std::string::npos) << log;
  EXPECT_EQ(log.find(asks), log.rfind(asks)) << log;
  EXPECT_NE(log.find("listening on 127.0.0.1 port " + port_ +
                     "; pages you allow at http://"
                     "127.0.0.1:" +
                     port_ +
                     "/console and pages of 1 origin may call "
                     "(ASK_NEW_ORIGINS, ALLOWED_ORIGINS)"),
            std::string::npos)
      << log;
}

TEST_F(AskModeTest, OnlyTheConsoleDecides) {
  // Makes the origin pending first, so that there is a real entry which a wrongly accepted
  // decision would change.
  CardId(host_ + "Origin: https://new.example\r\n");
  const std::string list = BodyOf(List());
  const std::string body = "origin=https%3A%2F%2Fnew.example&decision=allow";
  // An empty content_type means the usual form type. The text/plain case has the right Host and
  // Origin, so its 400 comes from the type alone.
  const struct {
    std::string lines;
    std::string content_type;
    std::string status;
  } refused[] = {
      {host_, "", "403"},                                      // no Origin
      {host_ + "Origin: https://new.example\r\n", "", "403"},  // approving itself
      {host_ + "Origin: null\r\n", "", "403"},                 // sandboxed frame
      {host_ + "Origin: http://127.0.0.1:1\r\n", "", "403"},   // another local port
      {"Host: evil.example:" + port_ + "\r\nOrigin: " + own_ + "\r\n", "", "403"},  // rebinding
      {"Origin: " + own_ + "\r\n", "", "403"},                                      // no Host
      // A no-cors POST's body type; its Origin would be refused first anyway.
      {host_ + "Origin: " + own_ + "\r\n", "text/plain", "400"},
  };
  for (const auto& c : refused) {
    const std::string request =
        c.content_type.empty()
            ? Form("POST", "/console/origins", c.lines, body)
            : "POST /console/origins HTTP/1.1\r\n" + c.lines + "Content-Type: " + c.content_type +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // "HTTP/1.0 " is nine characters, so the three after it are the status code.
    EXPECT_EQ(StatusOf(server_->Exchange(request)).substr(9, 3), c.status) << c.lines;
  }
  // Another site can neither read the list nor load it as a script.
  for (const std::string& lines :
       {host_ + "Origin: https://new.example\r\n", host_ + "Sec-Fetch-Site: cross-site\r\n",
        std::string("Host: evil.example\r\n")}) {
    EXPECT_EQ(StatusOf(List(lines)), "HTTP/1.0 403 Forbidden") << lines;
  }
  // These carry the console's own headers, so the 400 is due to the body: null as origin, an
  // unknown decision, an origin without a scheme, and no origin at all.
  for (const char* wrong :
       {"origin=null&decision=allow", "origin=https%3A%2F%2Fnew.example&decision=maybe",
        "origin=new.example&decision=allow", "decision=allow"}) {
    EXPECT_EQ(StatusOf(Decide(host_ + "Origin: " + own_ + "\r\n", wrong)),
              "HTTP/1.0 400 Bad Request")
        << wrong;
  }
  // Compared with the list taken before the attempts. The file must be unchanged to the byte as
  // well, notes and odd blanks included, so a refused decision must not even rewrite it.
  EXPECT_EQ(BodyOf(List()), list);
  EXPECT_EQ(ReadFile(server_->dir() + "/origins.txt"), kSeededDecisions);
  EXPECT_EQ(StatusOf(CardId(host_ + "Origin: https://new.example\r\n")), "HTTP/1.0 403 Forbidden");
}

TEST_F(AskModeTest, AllowDenyForgetAndRestart) {
  const std::string origin = "Origin: https://new.example\r\n";
  const std::string console = host_ + "Origin: " + own_ + "\r\n";
  EXPECT_EQ(StatusOf(CardId(host_ + origin)), "HTTP/1.0 403 Forbidden");
  const struct {
    std::string decision;
    std::string listed;  // the new site's entry in the list
    std::string status;  // of its next call
  } steps[] = {
      {"allow",
       "{\"origin\":\"https://"
       "new.example\",\"site\":\"new.example\",\"state\":\"allowed\",\"scope\":\"change\"}",
       "200"},
      {"deny", "{\"origin\":\"https://new.example\",\"site\":\"new.example\",\"state\":\"denied\"}",
       "403"},
      {"forget", "", "403"},
      {"allow",
       "{\"origin\":\"https://"
       "new.example\",\"site\":\"new.example\",\"state\":\"allowed\",\"scope\":\"change\"}",
       "200"},
  };
  for (const auto& step : steps) {
    const std::string reply =
        Decide(console, "origin=https%3A%2F%2FNEW.example%3A443&decision=" + step.decision);
    EXPECT_EQ(StatusOf(reply), "HTTP/1.0 200 OK") << step.decision;
    EXPECT_EQ(AllowOriginOf(reply), "-");
    EXPECT_EQ(BodyOf(reply).find("new.example") != std::string::npos, !step.listed.empty())
        << BodyOf(reply);
    if (!step.listed.empty()) {
      EXPECT_NE(BodyOf(reply).find(step.listed), std::string::npos);
    }
    EXPECT_EQ(StatusOf(CardId(host_ + origin)).substr(9, 3), step.status) << step.decision;
  }
  EXPECT_NE(ReadFile(server_->dir() + "/origins.txt").find("allow https://new.example\n"),
            std::string::npos);

  // A new process on the same file keeps the decisions.
  ServerProcess restarted(
      Asking("  <e key=\"ORIGINS_FILE\">" + server_->dir() + "/origins.txt</e>\n"));
  ASSERT_TRUE(restarted.Start()) << restarted.Stderr();
  const std::string host = "Host: localhost:" + std::to_string(restarted.port()) + "\r\n";
  for (const auto& [lines, status] : std::vector<std::pair<std::string, std::string>>{
           {"Origin: https://new.example\r\n", "200"},
           {"Origin: https://allowed.example\r\n", "200"},
           {"Origin: https://denied.example\r\n", "403"},
           {"Origin: https://listed.example\r\n", "403"}}) {
    EXPECT_EQ(
        StatusOf(restarted.Exchange(Form("POST", "/", host + lines, "vYkFunct=GET_CARD_ID_EX")))
            .substr(9, 3),
        status)
        << lines;
  }
}

// Origins that broke the console list, the file and the next start: none is an origin, so none
// is pending, stored or listed, and the console quotes them escaped; the spellings of real
// origins are taken in their browser form. Through a call, the list, the console's Deny and a
// restart on the file.
TEST_F(AskModeTest, HostileOriginsNeverReachTheListTheFileOrTheNextStart) {
  const std::string console = host_ + "Origin: " + own_ + "\r\n";
  const struct {
    std::string origin;
    std::string stored;  // what a Deny of it stores; empty: not an origin, refused
  } cases[] = {
      {"http://[::1%\"]", ""},
      {"http://[::1%25eth0]:8080", ""},
      {"http://[fe80::1%\r\nx]", ""},
      {"http://[::1%\x1b[8m]", ""},
      {"https://a\"b.example", ""},
      {"https://a\\b.example", ""},
      {"https://a.example\r\nvyk-server: https://evil.example allowed at the console", ""},
      {"https://a.example\x1b[8m", ""},
      {"https://b\xC3\xBC"
       "cher.example",
       ""},
      {"https://" + std::string(400, 'a') + ".example", ""},
      {"https://a.example/", ""},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"HTTPS://SHOP.Example:443", "https://shop.example"},
  };
  for (const auto& c : cases) {
    // Header lines carry no line ends: a call sends what a header can hold.
    if (c.origin.find_first_of("\r\n") == std::string::npos) {
      server_->ClearSimLog();
      // A control byte in a header is the header parser's 400.
      const std::string status = StatusOf(CardId(host_ + "Origin: " + c.origin + "\r\n"));
      EXPECT_TRUE(status == "HTTP/1.0 403 Forbidden" || status == "HTTP/1.0 400 Bad Request")
          << c.origin << status;
      EXPECT_TRUE(server_->SimLog().empty()) << c.origin;
    }
    const std::string reply =
        Decide(console, "origin=" + PercentEncoded(c.origin) + "&decision=deny");
    EXPECT_EQ(StatusOf(reply), c.stored.empty() ? "HTTP/1.0 400 Bad Request" : "HTTP/1.0 200 OK")
        << c.origin;
  }
  // Nothing but the real origins became pending or was stored, and the list parses.
  const std::optional<std::vector<std::pair<std::string, std::string>>> listed =
      ConsoleOrigins(BodyOf(List()));
  ASSERT_TRUE(listed.has_value()) << BodyOf(List());
  EXPECT_EQ(*listed, (std::vector<std::pair<std::string, std::string>>{
                         {"https://listed.example", "listed"},
                         {"https://allowed.example", "allowed"},
                         {"https://denied.example", "denied"},
                         {"https://shop.example", "denied"},
                         {"https://xn--bcher-kva.example", "denied"}}));
  const std::string log = server_->StderrWith({"GET /console/origins"});
  EXPECT_TRUE(ReadableLines(log, 1000)) << log;
  EXPECT_EQ(log.find("vyk-server: https://evil.example allowed"), std::string::npos) << log;
  EXPECT_NE(log.find("origin \"http://[::1%\\\"]\" is not allowed yet"), std::string::npos) << log;

  // The next start reads the file the service wrote.
  ServerProcess restarted(
      Asking("  <e key=\"ORIGINS_FILE\">" + server_->dir() + "/origins.txt</e>\n"));
  ASSERT_TRUE(restarted.Start()) << restarted.Stderr();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(restarted.port()) + "\r\n";
  const auto again = ConsoleOrigins(
      BodyOf(restarted.Exchange("GET /console/origins HTTP/1.1\r\n" + host + "\r\n")));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 4u);
}

// A web page's flood: a site that asked stays pending through a burst of new sites, the burst
// is said once, and a stream of refused requests with long
// paths costs a few lines.
TEST_F(AskModeTest, FloodsCostTheConsoleAFewLines) {
  CardId(host_ + "Origin: https://first.example\r\n");
  server_->StderrWith({"https://first.example asks"});
  const std::size_t before = server_->Stderr().size();
  // Broken requests, from a program without Origin and from an allowed page, are counted too.
  for (const std::string& origin : {std::string(), "Origin: " + own_ + "\r\n"}) {
    for (int i = 0; i < 1000; ++i)
      server_->Exchange("POST / HTTP/1.1\r\n" + host_ + origin + "\r\n");
  }
  for (int i = 0; i < 60; ++i) {
    CardId(host_ + "Origin: https://flood" + std::to_string(i) + ".example\r\n");
  }
  const std::string path = "/" + std::string(15000, 'p');
  for (int i = 0; i < 1000; ++i) {
    server_->Exchange("POST " + path + " HTTP/1.1\r\n" + host_ +
                      "Origin: https://flood0.example\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 1\r\n\r\nx");
  }
  const auto listed = ConsoleOrigins(BodyOf(List()));
  ASSERT_TRUE(listed.has_value());
  const auto pending = std::count_if(listed->begin(), listed->end(),
                                     [](const auto& entry) { return entry.second == "pending"; });
  EXPECT_EQ(pending, 1 + 9);  // the first site, and the flood's first minute
  EXPECT_NE(std::find(listed->begin(), listed->end(),
                      std::pair<std::string, std::string>{"https://first.example", "pending"}),
            listed->end());
  const std::string log = server_->StderrWith({"GET /console/origins"}).substr(before);
  // 60 sites asking, 1,000 refused requests with 15 KB paths and 2,000 dropped ones: one line for
  // most sites, the limit said once, a count at each tenfold.
  EXPECT_LT(log.size(), 40u * 1024) << log;
  EXPECT_TRUE(ReadableLines(log, 700)) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') < 200, true) << log;
  const std::string limit = "more new sites ask than the console lists";
  EXPECT_NE(log.find(limit), std::string::npos) << log;
  EXPECT_EQ(log.find(limit), log.rfind(limit)) << log;
  EXPECT_NE(log.find("origin \"https://flood0.example\" refused 1000 times"), std::string::npos)
      << log;
  EXPECT_NE(log.find("vyk-server: client 127.0.0.1 dropped 1000 times"), std::string::npos) << log;
  EXPECT_NE(log.find("vyk-server: origin \"" + own_ + "\" dropped 1000 times"), std::string::npos)
      << log;
}

// Another program on this machine may listen on [::1] at the service's port while the service
// listens on 127.0.0.1 only: a browser's http://localhost:PORT may then reach it, so neither
// that origin nor http://[::1]:PORT decides. Where the service holds [::1] too, localhost is its
// own.
TEST_F(AskModeTest, TheOwnOriginIsOnlyWhereTheServiceListens) {
  const int squatter = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(server_->port()));
  const bool squatted =
      bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const std::string body = "origin=https%3A%2F%2Fsquat.example&decision=allow";
  for (const std::string& origin : {"http://localhost:" + port_, "http://[::1]:" + port_}) {
    const std::string reply =
        Decide("Host: localhost:" + port_ + "\r\nOrigin: " + origin + "\r\n", body);
    EXPECT_EQ(StatusOf(reply), squatted ? "HTTP/1.0 403 Forbidden" : "HTTP/1.0 200 OK") << origin;
  }
  close(squatter);
  EXPECT_EQ(StatusOf(Decide(host_ + "Origin: " + own_ + "\r\n", body)), "HTTP/1.0 200 OK");
  // The own origin is no site to decide on.
  EXPECT_EQ(StatusOf(Decide(host_ + "Origin: " + own_ + "\r\n",
                            "origin=" + PercentEncoded(own_) + "&decision=deny")),
            "HTTP/1.0 400 Bad Request");
}

// The decisions file as people and other programs leave it.
TEST(OriginsFileStartTest, HandEditsAreReadAndLinksAreRefused) {
  const struct {
    std::string file;
    std::string message;  // on standard error; the start fails when it is an error
    bool starts;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "ALLOW https://a.example   # the shop\r\nDeny https://b.example\r\n",
       "listening on", true},
      {"deny http://127.0.0.1:{PORT}\n",
       "decides on http://127.0.0.1:{PORT}, the service's own origin, which is always allowed; the "
       "line is ignored",
       true},
      {std::string("\xFF\xFE"
                   "a\0l\0l\0o\0w\0",
                   12),
       "the file is UTF-16, which is not supported; save it as UTF-8", false},
  };
  for (const auto& c : cases) {
    ServerProcess server(Asking());
    const std::string port = std::to_string(server.port());
    WriteFile(server.dir() + "/origins.txt",
              std::regex_replace(c.file, std::regex("\\{PORT\\}"), port));
    EXPECT_EQ(server.Start(), c.starts) << server.Stderr();
    const std::string message = std::regex_replace(c.message, std::regex("\\{PORT\\}"), port);
    EXPECT_NE(server.StderrWith({message}).find(message), std::string::npos) << server.Stderr();
    if (!c.starts) {
      EXPECT_EQ(server.WaitExit(), kExitBadSettings);
    }
  }
  {
    // Links planted where a new file could go: neither target is touched.
    ServerProcess server(Asking());
    WriteFile(server.dir() + "/kept.txt", "kept\n");
    std::filesystem::create_symlink(server.dir() + "/kept.txt", server.dir() + "/origins.txt.new");
    std::filesystem::create_symlink(server.dir() + "/nowhere", server.dir() + "/origins.txt.new-1");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string port = std::to_string(server.port());
    const std::string reply = server.Exchange(
        Form("POST", "/console/origins",
             "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
             "origin=https%3A%2F%2Fa.example&decision=allow"));
    EXPECT_EQ(StatusOf(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(ReadFile(server.dir() + "/kept.txt"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(server.dir() + "/nowhere"));
    EXPECT_FALSE(std::filesystem::is_symlink(server.dir() + "/origins.txt"));
    EXPECT_NE(ReadFile(server.dir() + "/origins.txt").find("allow https://a.example\n"),
              std::string::npos);
  }
}

// An origins file that is a link, even to a good file, stops the start: the service does not
// follow links there. (A Windows program under wine sees the link's target as a plain file; on
// Windows the data folder's rights keep users from making links there.)
TEST(OriginsFileStartTest, AFileThatIsALinkStopsTheStart) {
  ServerProcess server(Asking());
  WriteFile(server.dir() + "/kept.txt", "allow https://a.example\n");
  std::filesystem::create_symlink(server.dir() + "/kept.txt", server.dir() + "/origins.txt");
  EXPECT_FALSE(server.Start());
  EXPECT_EQ(server.WaitExit(), kExitBadSettings);
  EXPECT_NE(server.Stderr().find("origins.txt is a symbolic link, which the service does not "
                                 "follow"),
            std::string::npos)
      << server.Stderr();
}

// Killed while it writes decisions, the service starts again on the file with every decision it
// acknowledged.
// A FIFO or a device in the file's place stops the start at once, with a message: it is never
// waited on.
TEST(OriginsFileStartTest, AFileThatIsNoRegularFileStopsTheStart) {
  for (const bool fifo : {true, false}) {
    ServerProcess server(
        Asking(fifo ? std::string() : "  <e key=\"ORIGINS_FILE\">/dev/zero</e>\n"));
    if (fifo) {
      ASSERT_EQ(mkfifo((server.dir() + "/origins.txt").c_str(), 0600), 0);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(server.WaitExit(), kExitBadSettings);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(server.Stderr().find("is not a regular file (a FIFO, a device or a folder)"),
              std::string::npos)
        << server.Stderr();
  }
}

// A long file (a hundred thousand lines, each origin twice) reads in linear time: the start takes
// well under a second more than an empty file's.
TEST(OriginsFileStartTest, ALongFileStartsQuickly) {
  std::string text;
  for (int i = 0; i < 50'000; ++i)
    text += "deny https://s" + std::to_string(i % 25'000) + ".example\n";
  for (int i = 0; i < 50'000; ++i) text += "allow https://t" + std::to_string(i) + ".example\n";
  const auto start_time = [](const std::string& file) {
    ServerProcess server(Asking());
    WriteFile(server.dir() + "/origins.txt", file);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.Start()) << server.Stderr();
    return std::chrono::steady_clock::now() - started;
  };
  const auto empty = start_time("");
  const auto full = start_time(text);
  EXPECT_LT(full - empty, std::chrono::milliseconds(500));
}

TEST(OriginsFileStartTest, AKillDuringWritesLosesNoAcknowledgedDecision) {
  ServerProcess server(Asking());
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string port = std::to_string(server.port());
  const std::string lines =
      "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n";
  std::vector<std::string> acknowledged;
  std::thread killer([&server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(server.pid(), SIGKILL);
  });
  // Fewer than the decisions kept, so that none is forgotten to make room.
  for (int i = 0; i < 900; ++i) {
    const std::string origin = "https://s" + std::to_string(i) + ".example";
    const std::string reply = server.Exchange(Form(
        "POST", "/console/origins", lines, "origin=" + PercentEncoded(origin) + "&decision=deny"));
    if (StatusOf(reply) != "HTTP/1.0 200 OK") break;
    acknowledged.push_back(origin);
  }
  killer.join();
  server.WaitExit();
  ASSERT_FALSE(acknowledged.empty());
  ServerProcess restarted(
      Asking("  <e key=\"ORIGINS_FILE\">" + server.dir() + "/origins.txt</e>\n"));
  ASSERT_TRUE(restarted.Start()) << restarted.Stderr();
  const std::string text = ReadFile(server.dir() + "/origins.txt");
  for (const std::string& origin : acknowledged) {
    EXPECT_NE(text.find("deny " + origin + "\n"), std::string::npos) << origin;
  }
}

TEST(ConsolePageTest, ServedWithItsOwnPolicyInEveryMode) {
  for (const std::string& more :
       {std::string(), std::string("  <e key=\"ASK_NEW_ORIGINS\">no</e>\n")}) {
    ServerOptions options;
    options.constants = "<constants><e key=\"SERVER_PORT\">{PORT}</e>" + more + "</constants>";
    ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::string page = server.Exchange("GET /console HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(StatusOf(page), "HTTP/1.0 200 OK");
    const std::string head = HeadOf(page);
    EXPECT_NE(head.find("\r\nContent-Security-Policy: default-src 'self'; img-src 'self' data:; "
                        "frame-ancestors 'none'"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.find("Access-Control"), std::string::npos) << head;
    EXPECT_NE(BodyOf(page).find("Sites that asked to use the card reader"), std::string::npos);
    for (const char* file : {"/console.js", "/console-ndef.js", "/console.css",
                             "/clients/js/vyk-client.js", "/clients/js/ndef.js"}) {
      const std::string reply =
          server.Exchange(std::string("GET ") + file + " HTTP/1.1\r\n" + host + "\r\n");
      EXPECT_EQ(StatusOf(reply), "HTTP/1.0 200 OK") << file;
      EXPECT_GT(BodyOf(reply).size(), 1000u) << file;
    }
    EXPECT_EQ(StatusOf(server.Exchange("GET /console HTTP/1.1\r\nHost: evil.example\r\n\r\n")),
              "HTTP/1.0 403 Forbidden");
    // Without ask mode the list shows nothing to decide, and nothing is decided.
    EXPECT_EQ(BodyOf(server.Exchange("GET /console/origins HTTP/1.1\r\n" + host + "\r\n")),
              "{\"origins\":[]}");
    EXPECT_EQ(StatusOf(server.Exchange(
                  Form("POST", "/console/origins",
                       host + "Origin: http://127.0.0.1:" + std::to_string(server.port()) + "\r\n",
                       "origin=https%3A%2F%2Fa.example&decision=allow"))),
              "HTTP/1.0 409 Conflict");
  }
}

TEST(AskModeStartTest, UnusableSettingsStopTheStart) {
  const struct {
    std::string more;
    std::string file;  // origins.txt
    std::string message;
  } cases[] = {
      {"<e key=\"ASK_NEW_ORIGINS\">maybe</e>", "", "ASK_NEW_ORIGINS \"maybe\" is not yes or no"},
      {"<e key=\"ALLOWED_ORIGINS\">*</e>", "", "keep one of them"},
      {"", "allow https://a.example\n#\nallow https://b.example/\n",
       "ORIGINS_FILE origins.txt line 3: not an origin"},
      {"", "allow null\n", "line 1: not an origin"},
      {"", "permit https://a.example\n",
       "line 1: not \"allow <origin>\", \"allow-read <origin>\" or \"deny <origin>\""},
  };
  for (const auto& c : cases) {
    ServerProcess server(Asking(c.more));
    if (!c.file.empty()) WriteFile(server.dir() + "/origins.txt", c.file);
    EXPECT_FALSE(server.Start()) << c.more << c.file;
    EXPECT_EQ(server.WaitExit(), kExitBadSettings);
    EXPECT_NE(server.Stderr().find(c.message), std::string::npos) << server.Stderr();
  }
}

TEST(ConsoleLinesTest, ClientBytesOutsidePrintableAsciiAreEscaped) {
  ServerProcess server(Asking());
  ASSERT_TRUE(server.Start());
  // The two raw bytes are an accented letter in UTF-8. The reply is ignored, since only what the
  // service prints about the Origin matters here.
  server.Exchange(Form("POST", "/", "Origin: https://caf\xC3\xA9.example\r\n", "x=1"));
  // %C2%9B decodes to U+009B, a control character that some terminals take as the start of an
  // escape sequence; followed by 31m it could change the colour of the console.
  server.PostForm("vYkFunct=X%C2%9B31m");
  const std::string log = server.StderrWith({"\\xc2\\x9b31m", "caf\\xc3\\xa9"});
  EXPECT_NE(log.find("\\xc2\\x9b31m"), std::string::npos) << log;
  EXPECT_NE(log.find("caf\\xc3\\xa9.example"), std::string::npos) << log;
  // The escaped form being present is not enough: the raw byte must be missing from both output
  // streams.
  EXPECT_EQ(log.find('\xC2'), std::string::npos);
  EXPECT_EQ(server.Stdout().find('\xC2'), std::string::npos);
}

// Another program that holds [::1] at the service's port would get every page that names
// localhost: the service does not start beside it, and says where.
TEST(ListenFailureTest, TakenIpv6LoopbackStopsTheStart) {
  const int squatter = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(squatter, 1) != 0 ||
      getsockname(squatter, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(squatter);
    GTEST_SKIP() << "no IPv6 loopback address here";
  }
  // The squatter's port, written out: a taken {PORT} would make the harness choose another.
  const std::string port = std::to_string(ntohs(address.sin6_port));
  ServerOptions options;
  options.constants = "<constants>\n  <e key=\"SERVER_PORT\">" + port +
                      "</e>\n  <e key=\"RESPONSE_TYPE\">JSON</e>\n"
                      "  <e key=\"ASK_NEW_ORIGINS\">yes</e>\n</constants>\n";
  ServerProcess server(options);
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.Stderr().find("cannot start: cannot listen on [::1] port " + port +
                                 " (SERVER_PORT): bind"),
            std::string::npos)
      << server.Stderr();
  EXPECT_NE(server.Stderr().find("another program holds that address"), std::string::npos)
      << server.Stderr();
  close(squatter);
}

TEST(ListenFailureTest, BindFailureNamesTheAddress) {
  // A documentation address (RFC 5737): never this machine's, so the bind fails at once.
  ServerProcess server(Asking("<e key=\"LISTEN_ADDRESS\">192.0.2.1</e>"));
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.Stderr().find("cannot start: cannot listen on 192.0.2.1 port " +
                                 std::to_string(server.port()) +
                                 " (LISTEN_ADDRESS and "
                                 "SERVER_PORT): bind"),
            std::string::npos)
      << server.Stderr();
}

}  // namespace
}  // namespace vyk::test
