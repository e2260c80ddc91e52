// Who can reach the service: the listen address, the allowed origins with the Host check, and
// the console's control over a reader library call that does not return.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using namespace std::chrono_literals;

// Starts real server processes with chosen constants entries, sends them hand-written HTTP bytes
// and judges them by the reply, the console output and the log of simulated library calls.
// Constants and WithEntries build the configuration, CardIdRequest builds the request, and the
// tests vary the lines between them. The AllowedOriginsTest cases share one running server, so its
// console text and call log carry over from test to test, and a count of library calls means
// something only after the log is cleared. The last test instead slows the library down and
// watches the console and the process exit.
std::string Constants(const std::string& entries) {
  return "<constants>\n  <e key=\"SERVER_PORT\">{PORT}</e>\n  <e key=\"RESPONSE_TYPE\">JSON</e>\n" +
         entries + "</constants>\n";
}

// The entries land after SERVER_PORT and RESPONSE_TYPE and before the closing tag, so callers pass
// complete elements only. Every option other than the constants keeps its default.
ServerOptions WithEntries(const std::string& entries) {
  ServerOptions options;
  options.constants = Constants(entries);
  return options;
}

// A GET_CARD_ID_EX form as a page sends it, with the given extra header lines.
std::string CardIdRequest(const std::string& lines, const std::string& method = "POST") {
  // The length is taken from this string, here 9 + 14 = 23 bytes, so the two cannot drift apart
  // when the command changes.
  const std::string body = "vYkFunct=GET_CARD_ID_EX";
  // The extra lines go straight before Content-Type, so each of them must bring its own line end.
  // An empty string is valid too and gives a request without Host or Origin.
  return method + " / HTTP/1.1\r\n" + lines +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The cast to a signed int lets the tests compare the count with plain literals.
int LibraryCalls(const ServerProcess& server) { return static_cast<int>(server.SimLog().size()); }

// The head without its Date line, which changes every second.
std::string HeadWithoutDate(const std::string& reply) {
  // The pattern stops at the carriage return and then takes the line end as well, so the whole
  // line goes and its neighbours stay byte for byte as they were.
  return std::regex_replace(HeadOf(reply), std::regex("Date: [^\r]*\r\n"), "");
}

// Creating an IPv6 socket can succeed on a machine where ::1 is not configured, so the answer
// comes from binding to it. The probe socket is closed whatever bind says.
bool Ipv6LoopbackUsable() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // Zeroing the struct leaves the port at 0, so the kernel picks a free one and a busy port cannot
  // be mistaken for missing IPv6.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

TEST(ListenAddressTest, ServesOnlyOnTheAddressGiven) {
  // The blanks around the address are deliberate: the start line checked below must show it
  // without them.
  ServerProcess server(WithEntries("  <e key=\"LISTEN_ADDRESS\"> 127.0.0.2 </e>\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string request = CardIdRequest("Host: 127.0.0.2\r\n");
  EXPECT_EQ(ExchangeAt("127.0.0.1", server.port(), request), "<connect failed>");
  const std::string reply = ExchangeAt("127.0.0.2", server.port(), request);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  // What is waited for is the end of the access line. The start line was written before it, so
  // this one log serves both checks.
  const std::string log = server.StderrWith({"\" 200 -"});
  EXPECT_NE(log.find("listening on 127.0.0.2 port " + std::to_string(server.port()) +
                     "; pages of every origin may call"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n127.0.0.1 - - ["), std::string::npos) << log;  // the client's address
}

TEST(ListenAddressTest, Ipv6Loopback) {
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 loopback here";
  ServerProcess server(
      WithEntries("  <e key=\"LISTEN_ADDRESS\">::1</e>\n"
                  "  <e key=\"ALLOWED_ORIGINS\">https://app.example</e>\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // An IPv6 address stands in brackets in a Host line, which keeps its own colons apart from the
  // one before the port. ALLOWED_ORIGINS is set in this test, so the Host is checked and has to
  // pass.
  const std::string host = "Host: [::1]:" + std::to_string(server.port()) + "\r\n";
  EXPECT_EQ(ExchangeAt("127.0.0.1", server.port(), CardIdRequest(host)), "<connect failed>");
  // Both the direct path (all bytes at once) and the event loop (a request that trickles in).
  const std::string reply = ExchangeAt("::1", server.port(), CardIdRequest(host));
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  // This connection is driven by hand because the request has to arrive in two pieces.
  const int slow = ConnectLoopback("::1", server.port());
  ASSERT_GE(slow, 0);
  const std::string request = CardIdRequest(host + "Origin: https://app.example\r\n");
  // The first ten bytes are "POST / HTT", which cuts the request line in the middle of a word.
  // With MSG_NOSIGNAL a connection closed early makes send fail instead of ending the test process
  // with SIGPIPE.
  send(slow, request.data(), 10, MSG_NOSIGNAL);
  // Without the pause both pieces could be waiting together when the server reads, and the request
  // would no longer trickle.
  std::this_thread::sleep_for(50ms);
  send(slow, request.data() + 10, request.size() - 10, MSG_NOSIGNAL);
  const std::string slow_reply = ReadAll(slow);
  close(slow);
  // The origin line shows that a request put together from pieces goes through the same origin
  // policy.
  EXPECT_NE(slow_reply.find("\r\nAccess-Control-Allow-Origin: https://app.example\r\n"),
            std::string::npos)
      << slow_reply;
  // The leading newline ties the client address to the start of an access line; a bare "::1" would
  // also match the start line's "[::1]".
  const std::string log = server.StderrWith({"\n::1 - - [", "listening on [::1] port"});
  EXPECT_NE(log.find("\n::1 - - ["), std::string::npos) << log;
  EXPECT_NE(log.find("listening on [::1] port " + std::to_string(server.port()) +
                     "; pages of 1 origin may call"),
            std::string::npos)
      << log;
}

TEST(ListenAddressTest, DefaultsSayWhoCanReachTheService) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  const std::string log = server.StderrWith({"listening on"});
  EXPECT_NE(log.find("vyk-server: listening on every local IPv4 address port " +
                     std::to_string(server.port()) +
                     " (other machines can connect); pages of every origin may call"),
            std::string::npos)
      << log;
  // The address and origin notice belongs on stderr. Stdout must hold this single line and nothing
  // else.
  EXPECT_EQ(server.Stdout(), "SERVER START\n");
}

TEST(ListenAddressTest, UnusableValuesStopTheStart) {
  const struct {
    std::string entries;
    std::string message;
  } cases[] = {
      {"<e key=\"LISTEN_ADDRESS\">localhost</e>", "LISTEN_ADDRESS \"localhost\" is not an IPv4"},
      {"<e key=\"LISTEN_ADDRESS\"></e>", "LISTEN_ADDRESS \"\" is not an IPv4"},
      {"<e key=\"LISTEN_ADDRESS\">127.0.0.1:8080</e>", "is not an IPv4 or IPv6 address"},
      {"<e key=\"LISTEN_ADDRESS\">[::1]</e>", "is not an IPv4 or IPv6 address"},
      {"<e key=\"ALLOWED_ORIGINS\">https://app.example/</e>",
       "ALLOWED_ORIGINS: \"https://app.example/\" is not an origin"},
      {"<e key=\"ALLOWED_ORIGINS\">app.example</e>", "\"app.example\" is not an origin"},
      {"<e key=\"ALLOWED_ORIGINS\">https://a.example, *</e>", "\"*\" lets every origin call"},
      {"<e key=\"ALLOWED_ORIGINS\">https://a.example:99999</e>", "is not an origin"},
  };
  for (const auto& c : cases) {
    ServerProcess server(WithEntries(c.entries));
    EXPECT_FALSE(server.Start()) << c.entries;
    EXPECT_EQ(server.WaitExit(), kExitBadSettings) << c.entries;
    const std::string log = server.Stderr();
    // The version line, then why: nothing else was tried.
    EXPECT_EQ(log.rfind("vyk-server ", 0), 0u) << log;
    EXPECT_EQ(log.find('\n'), log.find("\nvyk-server: cannot start: ")) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(server.Stdout(), "") << c.entries;
  }
}

// One server with two listed origins serves the whole suite. Tests must not stop it or depend on
// an empty console, because lines from earlier tests are still there.
class AllowedOriginsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Written as a person might: case, a default port, blanks, line ends, a trailing comma.
    server_ = new ServerProcess(
        WithEntries("  <e key=\"ALLOWED_ORIGINS\">\n    https://App.Example:443 ,\n"
                    "    http://localhost:3000,\n  </e>\n"));
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  std::string Send(const std::string& request) const { return server_->Exchange(request); }
  // With a list of origins configured the Host is checked too. Tests about the origin use this
  // valid line so that a refusal can come from the origin alone.
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n"; }

  static ServerProcess* server_;
};

ServerProcess* AllowedOriginsTest::server_ = nullptr;

TEST_F(AllowedOriginsTest, ListedOriginsAreNamedInTheirReplies) {
  const struct {
    std::string origin;
  } cases[] = {{"https://app.example"}, {"http://localhost:3000"}};
  for (const auto& c : cases) {
    // The server is shared, so calls made by earlier requests have to go before this one is
    // counted.
    server_->ClearSimLog();
    const std::string reply = Send(CardIdRequest(Host() + "Origin: " + c.origin + "\r\n"));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    // The header order is part of the check. The reply names the one origin that asked, not the
    // list, and Vary tells caches that the reply depends on the Origin sent.
    EXPECT_NE(reply.find("\r\nContent-type: text/html\r\nAccess-Control-Allow-Origin: " + c.origin +
                         "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
                         "Access-Control-Allow-Headers: *\r\n\r\n{\"zqStatus\":\"0\""),
              std::string::npos)
        << reply;
    EXPECT_EQ(reply.find("Allow-Origin: *"), std::string::npos) << reply;
    EXPECT_EQ(LibraryCalls(*server_), 1) << c.origin;
  }
}

TEST_F(AllowedOriginsTest, RefusedRequestsNeverReachTheLibrary) {
  const std::string port = std::to_string(server_->port());
  // The list was tidied up when it was read, but a request's Origin is compared exactly as sent,
  // so other capitals or a written-out :443 are refused. Browsers send the lower-case form without
  // the default port, so listed pages are not affected. The Host must pass as well: a listed
  // origin does not make up for a foreign name, and a name that merely begins with localhost is
  // foreign.
  const struct {
    const char* why;
    std::string request;
    std::string console;  // the diagnostic line's end
  } cases[] = {
      {"unlisted origin", CardIdRequest(Host() + "Origin: https://evil.example\r\n"),
       "refused: origin \"https://evil.example\" is not in ALLOWED_ORIGINS"},
      {"listed origin in other case", CardIdRequest(Host() + "Origin: https://APP.example\r\n"),
       "refused: origin \"https://APP.example\" is not in ALLOWED_ORIGINS"},
      {"default port written out", CardIdRequest(Host() + "Origin: https://app.example:443\r\n"),
       "refused: origin \"https://app.example:443\" is not in ALLOWED_ORIGINS"},
      {"opaque origin, not listed", CardIdRequest(Host() + "Origin: null\r\n"),
       "refused: origin \"null\" is not in ALLOWED_ORIGINS"},
      {"multipart form",
       "POST / HTTP/1.1\r\n" + Host() +
           "Origin: https://evil.example\r\nContent-Type: multipart/form-data; "
           "boundary=b\r\nContent-Length: 60\r\n\r\n--b\r\nContent-Disposition: "
           "form-data; name=\"vYkFunct\"\r\n\r\nOPEN_PORT\r\n--b--\r\n",
       "refused: origin \"https://evil.example\" is not in ALLOWED_ORIGINS"},
      // DNS rebinding: a page whose own name now points at this machine, so the browser sends
      // no cross-origin request at all, but its Host gives it away.
      {"rebound name", CardIdRequest("Host: evil.example:" + port + "\r\n"),
       "refused: Host \"evil.example:" + port + "\" does not name this machine"},
      {"rebound name, listed origin",
       CardIdRequest("Host: evil.example\r\nOrigin: https://app.example\r\n"),
       "refused: Host \"evil.example\" does not name this machine"},
      {"name that only starts like localhost", CardIdRequest("Host: localhost.evil.example\r\n"),
       "refused: Host \"localhost.evil.example\" does not name this machine"},
      {"unusable port", CardIdRequest("Host: 127.0.0.1:80x\r\n"),
       "refused: Host \"127.0.0.1:80x\" does not name this machine"},
  };
  for (const auto& c : cases) {
    // Clearing inside the loop ties the count of zero below to this very request.
    server_->ClearSimLog();
    const std::string reply = Send(c.request);
    EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << c.why << "\n" << reply;
    // Without these headers a browser does not let the page read the reply, not even the refusal.
    EXPECT_EQ(reply.find("Access-Control-"), std::string::npos) << c.why << "\n" << reply;
    EXPECT_NE(BodyOf(reply).find("403 Forbidden"), std::string::npos) << c.why;
    const std::string log = server_->StderrWith({c.console});
    EXPECT_NE(log.find(c.console), std::string::npos) << c.why << "\n" << log;
    EXPECT_EQ(LibraryCalls(*server_), 0) << c.why;
  }
  // The access line names the refused origin.
  const std::string log = server_->StderrWith({"403 - origin=\"https://evil.example\""});
  // The pattern runs from newline to newline, so nothing may follow the origin. A regular
  // expression is needed because the time in the brackets varies.
  EXPECT_TRUE(std::regex_search(log, std::regex("\n127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"POST / "
                                                "HTTP/1\\.1\" 403 - origin=\"https://evil\\."
                                                "example\"\n")))
      << log;
  // A request refused for its Host is logged with host= in place of origin=.
  EXPECT_NE(log.find("\" 403 - host=\"evil.example\"\n"), std::string::npos) << log;
}

TEST_F(AllowedOriginsTest, HostsThatNameThisMachineAndClientsWithoutOrigin) {
  const std::string port = std::to_string(server_->port());
  const struct {
    const char* why;
    std::string lines;
    bool names_origin;
  } cases[] = {
      {"localhost", "Host: localhost:" + port + "\r\n", false},
      {"LOCALHOST without port", "Host: LOCALHOST\r\n", false},
      {"loopback address", "Host: 127.0.0.1:" + port + "\r\n", false},
      {"another loopback address", "Host: 127.3.2.1\r\n", false},
      {"IPv6 loopback", "Host: [::1]:" + port + "\r\n", false},
      {"no Host at all (HTTP/1.0 client)", "", false},
      {"listed origin", "Host: localhost:" + port + "\r\nOrigin: https://app.example\r\n", true},
  };
  for (const auto& c : cases) {
    server_->ClearSimLog();
    const std::string reply = Send(CardIdRequest(c.lines));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.why << "\n" << reply;
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin:") != std::string::npos, c.names_origin)
        << c.why << "\n"
        << reply;
    // Vary is expected even where no origin is named. Otherwise a cache could hand the reply made
    // for a client without Origin to a listed page, which could not read it.
    EXPECT_NE(reply.find("\r\nVary: Origin\r\n"), std::string::npos) << c.why;
    EXPECT_EQ(LibraryCalls(*server_), 1) << c.why;
  }
}

TEST_F(AllowedOriginsTest, Preflight) {
  // This text ends with the blank line that closes the head, so every other header has to come
  // before it.
  const std::string asks =
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Private-Network: true\r\n\r\n";
  const std::string allowed =
      Send("OPTIONS / HTTP/1.1\r\n" + Host() + "Origin: https://app.example\r\n" + asks);
  EXPECT_EQ(allowed.rfind("HTTP/1.0 204 No Content\r\n", 0), 0u) << allowed;
  // The maximum age is 86400 seconds, which is 24 hours.
  EXPECT_NE(allowed.find("\r\nAccess-Control-Allow-Origin: https://app.example\r\nVary: Origin\r\n"
                         "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
                         "Access-Control-Allow-Headers: *\r\n"
                         "Access-Control-Allow-Private-Network: true\r\n"
                         "Access-Control-Max-Age: 86400\r\n\r\n"),
            std::string::npos)
      << allowed;
  // The second case is wrong in both Host and Origin. Its explicit std::string gives both list
  // elements the same type, which the braced loop needs.
  for (const std::string& lines : {Host() + "Origin: https://evil.example\r\n",
                                   std::string("Host: evil.example\r\nOrigin: null\r\n")}) {
    // A browser that gets this answer to its preflight does not go on to send the real request.
    const std::string refused = Send("OPTIONS / HTTP/1.1\r\n" + lines + asks);
    EXPECT_EQ(refused.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << refused;
    EXPECT_EQ(refused.find("Access-Control-"), std::string::npos) << refused;
  }
}

TEST_F(AllowedOriginsTest, EventStreamFollowsThePolicy) {
  // A refused stream is an ordinary reply that ends, so the plain exchange is enough here.
  const std::string refused =
      Send("GET /events HTTP/1.1\r\n" + Host() + "Origin: https://evil.example\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << refused;
  EXPECT_EQ(refused.find("Access-Control-"), std::string::npos) << refused;
  // An accepted stream has no end to wait for, so the test opens the connection itself and reads
  // for a limited time.
  const int stream = ConnectLoopback("127.0.0.1", server_->port());
  ASSERT_GE(stream, 0);
  const std::string request =
      "GET /events HTTP/1.1\r\n" + Host() + "Origin: https://app.example\r\n\r\n";
  send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string head = ReadAll(stream, 1s);  // the stream stays open
  close(stream);
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      "Access-Control-Allow-Origin: https://app.example\r\nVary: Origin\r\n"),
            std::string::npos)
      << head;
}

TEST(AllowedOriginsDefaultTest, EmptyOrStarListIsTheDefaultByteForByte) {
  // Neither the Host nor the origin would pass a configured list, so a normal reply shows that the
  // default applies neither check.
  const std::string request = CardIdRequest("Host: x.example\r\nOrigin: https://any.example\r\n");
  ServerProcess plain;
  ASSERT_TRUE(plain.Start());
  const std::string expected = plain.Exchange(request);
  // This makes sure the reference reply is the open one; otherwise the servers below could agree
  // with it on some error.
  EXPECT_NE(expected.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos);
  for (const char* value : {"*", " * ", "", "  "}) {
    ServerProcess server(
        WithEntries("<e key=\"ALLOWED_ORIGINS\">" + std::string(value) + "</e>\n"));
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string reply = server.Exchange(request);
    EXPECT_EQ(HeadWithoutDate(reply), HeadWithoutDate(expected)) << "[" << value << "]";
    EXPECT_EQ(BodyOf(reply), BodyOf(expected)) << "[" << value << "]";
  }
}

}  // namespace
}  // namespace vyk::test
