// Pages asking where they stand (/access), the question a ticket opens (/console/ask), sites
// allowed to read cards only, and what the console shows each site did.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

constexpr std::string_view kDecisions =
    "allow https://both.example\nallow-read https://reads.example\ndeny https://denied.example\n";

const std::string kKeyWrite =
    "vYkFunct=READER_KEY_WRITE&key1=1&key2=2&key3=3&key4=4&key5=5&key6=6&key_index=0";

std::string Request(const std::string& method, const std::string& target, const std::string& lines,
                    const std::string& body = {}) {
  return method + " " + target + " HTTP/1.1\r\n" + lines +
         (body.empty() && method == "GET"
              ? std::string()
              : "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n") +
         "\r\n" + body;
}

std::string StatusOf(const std::string& reply) { return reply.substr(9, 3); }

std::string HeaderOf(const std::string& reply, const std::string& name) {
  std::smatch match;
  const std::string head = HeadOf(reply);
  return std::regex_search(head, match, std::regex("\r\n" + name + ": ([^\r]*)\r\n"))
             ? match[1].str()
             : "-";
}

std::string TicketOf(const std::string& body) {
  std::smatch match;
  return std::regex_search(body, match, std::regex("ticket=([0-9a-f]+)\"")) ? match[1].str() : "";
}

class AccessTest : public testing::Test {
 protected:
  void SetUp() override { Start("yes"); }

  void Start(const std::string& ask) {
    ServerOptions options;
    options.constants =
        "<constants>\n  <e key=\"SERVER_PORT\">{PORT}</e>\n"
        "  <e key=\"RESPONSE_TYPE\">JSON</e>\n  <e key=\"LISTEN_ADDRESS\">127.0.0.1</e>\n"
        "  <e key=\"ASK_NEW_ORIGINS\">" +
        ask + "</e>\n  <e key=\"ALLOWED_ORIGINS\">https://listed.example</e>\n</constants>\n";
    server_ = std::make_unique<ServerProcess>(options);
    WriteFile(server_->dir() + "/origins.txt", std::string(kDecisions));
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    port_ = std::to_string(server_->port());
    host_ = "Host: 127.0.0.1:" + port_ + "\r\n";
    console_ = host_ + "Origin: http://127.0.0.1:" + port_ + "\r\n";
  }

  std::string From(const std::string& origin) const { return host_ + "Origin: " + origin + "\r\n"; }
  std::string Send(const std::string& request) const { return server_->Exchange(request); }

  std::unique_ptr<ServerProcess> server_;
  std::string port_;
  std::string host_;
  std::string console_;
};

// The status of the reply to `request`, read without waiting for the end of an event stream.
std::string StatusAt(int port, const std::string& request) {
  const int fd = ConnectLoopback("127.0.0.1", port);
  if (fd < 0) return "<connect failed>";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  char chunk[512];
  while (received.size() < 12) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return received.size() < 12 ? received : StatusOf(received);
}

TEST_F(AccessTest, ScopesDecideWhichCommandsRun) {
  const std::vector<std::string> reading = {"GET_CARD_ID_EX", "GET_CARD_ID_LAST_EX", "OPEN_PORT",
                                            "GET_QUORIN_CARD_TYPE", "NDEF_READ"};
  // Closing the port ends every other site's session with the reader: a change.
  const std::vector<std::string> changing = {
      "CLOSE_PORT",        "BLOCK_WRITE_PK", "READER_KEY_WRITE", "CARD_KEY_WRITE",
      "WRITE_CARD_ACCESS", "NDEF_WRITE",     "NDEF_LOCK"};
  const struct {
    std::string origin;
    bool reads;
    bool changes;
  } sites[] = {
      {"https://listed.example", true, true}, {"https://both.example", true, true},
      {"https://reads.example", true, false}, {"https://denied.example", false, false},
      {"https://new.example", false, false},  {"http://127.0.0.1:{PORT}", true, true},
  };
  for (const auto& site : sites) {
    const std::string origin = std::regex_replace(site.origin, std::regex("\\{PORT\\}"), port_);
    for (const std::string& command : reading) {
      server_->ClearSimLog();
      const std::string reply = Send(Request("POST", "/", From(origin), "vYkFunct=" + command));
      EXPECT_EQ(StatusOf(reply), site.reads ? "200" : "403") << origin << command;
      EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Origin"), site.reads ? origin : "-");
      EXPECT_EQ(server_->SimLog().empty(), !site.reads) << origin << command;
    }
    for (const std::string& command : changing) {
      server_->ClearSimLog();
      const std::string reply = Send(Request("POST", "/", From(origin), "vYkFunct=" + command));
      // Allowed to read: the page may read why (the CORS header), and nothing reaches the library.
      const bool scope_refused = site.reads && !site.changes;
      EXPECT_EQ(StatusOf(reply), site.changes ? "200" : "403") << origin << command;
      EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Origin"), site.reads ? origin : "-");
      if (scope_refused) {
        EXPECT_EQ(BodyOf(reply).rfind("{\"error\":\"read-only\",\"origin\":\"" + origin +
                                          "\",\"command\":\"" + command + "\"",
                                      0),
                  0u)
            << BodyOf(reply);
        EXPECT_EQ(HeaderOf(reply, "Content-Type"), "application/json");
      }
      if (!site.changes) {
        EXPECT_TRUE(server_->SimLog().empty()) << origin << command;
      }
    }
    // A valid changing command reaches the library only with the scope for it.
    server_->ClearSimLog();
    EXPECT_EQ(StatusOf(Send(Request("POST", "/", From(origin), kKeyWrite))),
              site.changes ? "200" : "403");
    EXPECT_EQ(server_->SimLog().empty(), !site.changes) << origin;
  }
  // A read-only site cannot close the port under another site's next command.
  Send(Request("POST", "/", From("https://both.example"), "vYkFunct=OPEN_PORT"));
  EXPECT_EQ(
      StatusOf(Send(Request("POST", "/", From("https://reads.example"), "vYkFunct=CLOSE_PORT"))),
      "403");
  EXPECT_EQ(
      BodyOf(Send(Request("POST", "/", From("https://both.example"), "vYkFunct=GET_CARD_ID_EX")))
          .find("READER_PORT_NOT_OPENED"),
      std::string::npos);
  // Card events are reading: a read-only site follows them.
  EXPECT_EQ(StatusAt(server_->port(), Request("GET", "/events", From("https://reads.example"))),
            "200");
  const std::string log = server_->StderrWith({"may read cards only, and NDEF_LOCK changes one"});
  EXPECT_NE(log.find("refused: origin \"https://reads.example\" may read cards only, and "
                     "NDEF_LOCK changes one"),
            std::string::npos)
      << log;
}

TEST_F(AccessTest, AccessTellsEachSiteWhereItStands) {
  const struct {
    std::string origin;
    std::string get;   // the answer to GET /access
    std::string post;  // the answer to POST /access, without its ticket
  } cases[] = {
      {"https://listed.example", "\"state\":\"listed\",\"scope\":\"change\"",
       "\"state\":\"listed\",\"scope\":\"change\""},
      {"https://both.example", "\"state\":\"allowed\",\"scope\":\"change\"",
       "\"state\":\"allowed\",\"scope\":\"change\""},
      {"https://reads.example", "\"state\":\"allowed\",\"scope\":\"read\"",
       "\"state\":\"allowed\",\"scope\":\"read\""},
      {"https://denied.example", "\"state\":\"denied\",\"scope\":\"\"",
       "\"state\":\"denied\",\"scope\":\"\""},
      // GET makes nothing; POST makes the site pending and gives it a question to ask.
      {"https://new.example", "\"state\":\"refused\",\"scope\":\"\"",
       "\"state\":\"pending\",\"scope\":\"\",\"ask\":\"http://127.0.0.1:{PORT}/console/"
       "ask?ticket="},
  };
  for (const auto& c : cases) {
    const std::string head = "{\"origin\":\"" + c.origin + "\",";
    const std::string got = Send(Request("GET", "/access", From(c.origin)));
    EXPECT_EQ(StatusOf(got), "200");
    EXPECT_EQ(HeaderOf(got, "Access-Control-Allow-Origin"), c.origin);
    EXPECT_EQ(HeaderOf(got, "Vary"), "Origin");
    EXPECT_EQ(BodyOf(got), head + c.get + "}");
    const std::string posted = Send(Request("POST", "/access", From(c.origin), "scope=read"));
    EXPECT_EQ(StatusOf(posted), "200");
    EXPECT_EQ(HeaderOf(posted, "Access-Control-Allow-Origin"), c.origin);
    const std::string expected = std::regex_replace(head + c.post, std::regex("\\{PORT\\}"), port_);
    EXPECT_EQ(BodyOf(posted).rfind(expected, 0), 0u) << BodyOf(posted);
    const std::string ticket = TicketOf(BodyOf(posted));
    EXPECT_EQ(ticket.size(), c.origin == "https://new.example" ? 32u : 0u) << BodyOf(posted);
    // Once pending, GET says so too.
    EXPECT_EQ(BodyOf(Send(Request("GET", "/access", From(c.origin)))),
              head + (ticket.empty() ? c.get : "\"state\":\"pending\",\"scope\":\"\"") + "}");
  }
  // An empty POST (fetch without a body) and a POST with a wrong scope.
  EXPECT_NE(BodyOf(Send("POST /access HTTP/1.1\r\n" + From("https://other.example") + "\r\n"))
                .find("\"ask\":"),
            std::string::npos);
  EXPECT_EQ(StatusOf(Send(Request("POST", "/access", From("https://other.example"), "scope=all"))),
            "400");
  // Who may not ask at all.
  for (const std::string& lines :
       {host_, From("null"), From("https://x.example/path"),
        "Host: evil.example:" + port_ + "\r\nOrigin: https://new.example\r\n"}) {
    for (const char* method : {"GET", "POST"}) {
      const std::string reply = Send(Request(method, "/access", lines, "scope=read"));
      EXPECT_EQ(StatusOf(reply), "403") << method << lines;
      EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Origin"), "-");
    }
  }
  EXPECT_TRUE(server_->SimLog().empty());
}

TEST_F(AccessTest, WithoutAskModeAnUnlistedSiteIsRefused) {
  Start("no");
  for (const auto& [origin, state] : std::vector<std::pair<std::string, std::string>>{
           {"https://listed.example", "\"state\":\"listed\",\"scope\":\"change\""},
           {"https://both.example", "\"state\":\"refused\",\"scope\":\"\""},
           {"https://new.example", "\"state\":\"refused\",\"scope\":\"\""}}) {
    for (const char* method : {"GET", "POST"}) {
      EXPECT_EQ(BodyOf(Send(Request(method, "/access", From(origin), "scope=change"))),
                "{\"origin\":\"" + origin + "\"," + state + "}")
          << method;
    }
  }
}

// One site cannot fill the pending list nor end another site's question: its subdomains share
// one pending place, and its asks end its own oldest tickets only.
TEST_F(AccessTest, OneSiteFillsNeitherThePendingListNorOthersTickets) {
  const std::string shop = TicketOf(
      BodyOf(Send(Request("POST", "/access", From("https://shop.example"), "scope=change"))));
  ASSERT_EQ(shop.size(), 32u);
  const auto ticket_status = [&](const std::string& ticket) {
    return StatusOf(Send(Request("GET", "/console/ticket?ticket=" + ticket, console_)));
  };
  // 70 subdomains, then 64 asks of one of them.
  for (int i = 0; i < 70; ++i) {
    Send(Request("POST", "/access", From("https://s" + std::to_string(i) + ".flood.example"),
                 "scope=change"));
  }
  std::vector<std::string> own;
  for (int i = 0; i < 64; ++i) {
    own.push_back(TicketOf(BodyOf(
        Send(Request("POST", "/access", From("https://s69.flood.example"), "scope=change")))));
  }
  EXPECT_EQ(ticket_status(shop), "200");
  EXPECT_EQ(ticket_status(own.back()), "200");
  EXPECT_EQ(ticket_status(own[own.size() - 3]), "200");
  EXPECT_EQ(ticket_status(own[own.size() - 4]), "404");  // at most 3 open a site
  const std::string list = BodyOf(Send(Request("GET", "/console/origins", console_)));
  EXPECT_NE(list.find("\"origin\":\"https://shop.example\",\"site\":\"shop.example\",\"state\":"
                      "\"pending\""),
            std::string::npos)
      << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), '{'), 1 + 6) << list;  // 4 decided, 2 pending
  EXPECT_NE(list.find("\"site\":\"flood.example\",\"state\":\"pending\""), std::string::npos);
  // A real new site still asks.
  EXPECT_EQ(
      TicketOf(BodyOf(Send(Request("POST", "/access", From("https://real.example"), "scope=read"))))
          .size(),
      32u);
}

TEST_F(AccessTest, TicketsAreSingleUseAndBoundToTheirSite) {
  const std::string asked =
      BodyOf(Send(Request("POST", "/access", From("https://shop.example"), "scope=change")));
  const std::string ticket = TicketOf(asked);
  ASSERT_EQ(ticket.size(), 32u) << asked;
  const std::string other = TicketOf(
      BodyOf(Send(Request("POST", "/access", From("https://other.example"), "scope=read"))));
  ASSERT_EQ(other.size(), 32u);
  EXPECT_NE(ticket, other);

  // The question page is the console's: its policy, and the site from the service.
  const std::string page = Send(Request("GET", "/console/ask?ticket=" + ticket, host_));
  EXPECT_EQ(StatusOf(page), "200");
  EXPECT_NE(HeaderOf(page, "Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_NE(BodyOf(page).find("wants to use the card reader"), std::string::npos);
  EXPECT_EQ(BodyOf(page).find(ticket), std::string::npos);
  const auto lookup = [this](const std::string& id, const std::string& lines) {
    return Send(Request("GET", "/console/ticket?ticket=" + id, lines));
  };
  EXPECT_EQ(BodyOf(lookup(ticket, console_)),
            "{\"origin\":\"https://shop.example\",\"site\":\"shop.example\",\"scope\":\"change\"}");
  EXPECT_EQ(BodyOf(lookup(other, host_)),
            "{\"origin\":\"https://other.example\",\"site\":\"other.example\",\"scope\":\"read\"}");
  EXPECT_EQ(StatusOf(lookup(std::string(32, '0'), console_)), "404");
  // Another site can neither read a ticket's question nor answer it.
  EXPECT_EQ(StatusOf(lookup(ticket, From("https://shop.example"))), "403");
  EXPECT_EQ(StatusOf(lookup(ticket, host_ + "Sec-Fetch-Site: cross-site\r\n")), "403");
  const std::string answer = "origin=https%3A%2F%2Fshop.example&decision=allow&scope=read&ticket=";
  EXPECT_EQ(StatusOf(Send(Request("POST", "/console/origins", From("https://shop.example"),
                                  answer + ticket))),
            "403");
  // Another site's ticket, an unknown one: nothing decided (the wrong one is used up).
  EXPECT_EQ(StatusOf(Send(Request("POST", "/console/origins", console_, answer + other))), "409");
  EXPECT_EQ(StatusOf(lookup(other, console_)), "404");
  EXPECT_EQ(StatusOf(Send(Request("POST", "/console/origins", console_, answer + "ab"))), "409");
  EXPECT_EQ(BodyOf(Send(Request("GET", "/access", From("https://shop.example")))),
            "{\"origin\":\"https://shop.example\",\"state\":\"pending\",\"scope\":\"\"}");

  // Its own ticket, once.
  const std::string decided = Send(Request("POST", "/console/origins", console_, answer + ticket));
  EXPECT_EQ(StatusOf(decided), "200");
  EXPECT_NE(
      BodyOf(decided).find(
          "{\"origin\":\"https://"
          "shop.example\",\"site\":\"shop.example\",\"state\":\"allowed\",\"scope\":\"read\"}"),
      std::string::npos);
  EXPECT_EQ(
      StatusOf(Send(Request("POST", "/console/origins", console_,
                            "origin=https%3A%2F%2Fshop.example&decision=deny&ticket=" + ticket))),
      "409");
  EXPECT_EQ(StatusOf(lookup(ticket, console_)), "404");
  EXPECT_EQ(BodyOf(Send(Request("GET", "/access", From("https://shop.example")))),
            "{\"origin\":\"https://shop.example\",\"state\":\"allowed\",\"scope\":\"read\"}");
  EXPECT_NE(ReadFile(server_->dir() + "/origins.txt").find("allow-read https://shop.example\n"),
            std::string::npos);
  // A question's page for an unknown ticket still loads: it says the request has expired.
  EXPECT_NE(BodyOf(Send(Request("GET", "/console/ask?ticket=" + ticket, host_)))
                .find("This request has expired"),
            std::string::npos);
}

TEST_F(AccessTest, TheConsoleShowsWhatEachSiteDid) {
  Send(Request("POST", "/", From("https://reads.example"), "vYkFunct=GET_CARD_ID_EX"));
  Send(Request("POST", "/", From("https://reads.example"), "vYkFunct=NDEF_WRITE"));
  Send(Request("POST", "/", From("https://both.example"), kKeyWrite));
  Send(Request("POST", "/", From("https://new.example"), "vYkFunct=GET_CARD_ID_EX"));
  const std::string activity = BodyOf(Send(Request("GET", "/console/activity", console_)));
  const std::regex both(
      "\\{\"origin\":\"https://both.example\",\"last_use\":\"20[0-9-]+T[0-9:]+Z\",\"reads\":0,"
      "\"changes\":1,\"commands\":\\[\\{\"time\":\"[^\"]+\",\"command\":\"READER_KEY_WRITE\","
      "\"uid\":\"\",\"status\":\"ZQ_OK\"\\}\\]\\}");
  EXPECT_TRUE(std::regex_search(activity, both)) << activity;
  // The refused change counts among what it did; the card id names the card.
  const std::regex reads(
      "\\{\"origin\":\"https://reads.example\",\"last_use\":\"[^\"]+\",\"reads\":1,\"changes\":1,"
      "\"commands\":\\[\\{\"time\":\"[^\"]+\",\"command\":\"NDEF_WRITE\",\"uid\":\"\","
      "\"status\":\"refused: reading "
      "only\"\\},\\{\"time\":\"[^\"]+\",\"command\":\"GET_CARD_ID_EX\"");
  EXPECT_TRUE(std::regex_search(activity, reads)) << activity;
  EXPECT_NE(activity.find("\"command\":\"GET_CARD_ID_EX\",\"uid\":\"04A10BFF112233\""),
            std::string::npos)
      << activity;
  EXPECT_EQ(activity.find("new.example"), std::string::npos);
  EXPECT_EQ(StatusOf(Send(Request("GET", "/console/activity", From("https://both.example")))),
            "403");
  // Forgotten at the console: its record goes with its decision.
  Send(Request("POST", "/console/origins", console_,
               "origin=https%3A%2F%2Fboth.example&decision=forget"));
  EXPECT_EQ(BodyOf(Send(Request("GET", "/console/activity", console_))).find("both.example"),
            std::string::npos);
}

}  // namespace
}  // namespace vyk::test
