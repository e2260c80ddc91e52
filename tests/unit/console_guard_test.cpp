// The console's routes and the person's decisions, in process: who may reach them (a peer on
// this machine only, whatever address the service listens on), what a ticket grants, and what a
// decision does when the origins file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "service/access/access.h"
#include "service/access/origin_decisions.h"
#include "service/http/console_routes.h"
#include "service/http/http_date.h"
#include "service/http/server_limits.h"
#include "service/http/serving_context.h"
#include "tests/support/serve_exchange.h"

namespace vyk {
namespace {

namespace ip = boost::asio::ip;

class LinesConsole final : public Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view line) override { err.emplace_back(line); }
  std::vector<std::string> err;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

class NoForms final : public FormHandler {
 public:
  void Answer(const Form&, FormReply& reply) override { reply.Drop("no forms here"); }
};

class ConsoleGuardTest : public testing::Test {
 protected:
  ConsoleGuardTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("vyk-console-guard-" + std::to_string(getpid()))),
        decisions_(
            (std::filesystem::create_directories(folder_), (folder_ / "origins.txt").string())),
        consent_(policy_, console_) {
    consent_.Listen({{ip::make_address("0.0.0.0"), 8080}});
    consent_.Ask(decisions_);
    context_.consent = &consent_;
    context_.access = &desk_;
  }
  ~ConsoleGuardTest() override {
    chmod(folder_.c_str(), 0755);
    std::filesystem::remove_all(folder_);
  }

  // The request from `peer`, arriving at the LAN address the service listens on.
  std::string From(const std::string& peer, const std::string& request) {
    return test::ServeExchange(request, request.size(), context_, peer,
                               ip::make_address("192.0.2.1"))
        .reply;
  }

  static std::string Decision(const std::string& body) {
    return "POST /console/origins HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
           "Origin: http://127.0.0.1:8080\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::string Ticket(AccessScope scope) {
    decisions_.NotePending("https://shop.example", OriginDecisions::Clock::now());
    const std::string json = desk_.Answer(Admission(policy_, &consent_), "https://shop.example",
                                          scope, consent_.ConsoleUrl(), AccessDesk::Clock::now());
    std::smatch match;
    return std::regex_search(json, match, std::regex("ticket=([0-9a-f]{32})")) ? match[1].str()
                                                                               : "";
  }

  std::filesystem::path folder_;
  NoForms forms_;
  LinesConsole console_;
  HttpDate date_;
  ServerLimits limits_;
  OriginPolicy policy_;
  OriginDecisions decisions_;
  Consent consent_;
  AccessDesk desk_;
  ServingContext context_{forms_, console_, date_, limits_, policy_};
};

// With LISTEN_ADDRESS 0.0.0.0, another machine reaches the console's routes with a Host and an
// Origin that name this machine: none answers it, and the console says so.
TEST_F(ConsoleGuardTest, OnlyPeersOnThisMachineReachTheConsole) {
  const std::string headers = "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n\r\n";
  const std::vector<std::string> requests = {
      "GET /console HTTP/1.1\r\n" + headers,
      "GET /console/origins HTTP/1.1\r\n" + headers,
      "GET /console/activity HTTP/1.1\r\n" + headers,
      "GET /console/ticket?ticket=" + Ticket(AccessScope::kChange) + " HTTP/1.1\r\n" + headers,
      Decision("origin=https%3A%2F%2Fevil.example&decision=allow"),
  };
  const struct {
    const char* peer;
    bool answered;
  } peers[] = {
      {"192.0.2.7", false}, {"::ffff:192.0.2.7", false}, {"fe80::1", false},  {"127.0.0.1", true},
      {"::1", true},        {"::ffff:127.0.0.1", true},  {"127.0.0.53", true}};
  for (const auto& peer : peers) {
    for (const std::string& request : requests) {
      console_.err.clear();
      const std::string reply = From(peer.peer, request);
      const std::string status = reply.substr(0, reply.find("\r\n"));
      EXPECT_EQ(status.find(" 403 ") == std::string::npos, peer.answered)
          << peer.peer << " " << request.substr(0, 40) << ": " << status;
      const std::string said = Joined(console_.err);
      EXPECT_EQ(said.find("refused: the console answers this machine only") == std::string::npos,
                peer.answered)
          << said;
    }
    EXPECT_EQ(decisions_.Find("https://evil.example").has_value(), peer.answered) << peer.peer;
  }
}

// A question that asked to read cards grants reading at most, whatever the form says.
TEST_F(ConsoleGuardTest, ATicketGrantsNoMoreThanItAsked) {
  for (const AccessScope asked : {AccessScope::kRead, AccessScope::kChange}) {
    const std::string ticket = Ticket(asked);
    const ConsoleAnswer answer = ConsoleRoutes::Decide(
        context_, "origin=https%3A%2F%2Fshop.example&decision=allow&scope=change&ticket=" + ticket);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(decisions_.Find("https://shop.example"),
              asked == AccessScope::kRead ? OriginDecision::kAllowRead : OriginDecision::kAllow);
    ConsoleRoutes::Decide(context_, "origin=https%3A%2F%2Fshop.example&decision=forget");
  }
}

// The origins file cannot be written: a Deny and a Forget hold at once all the same and say they
// are not saved; an Allow is not given.
TEST_F(ConsoleGuardTest, DecisionsFailClosedWhenTheFileCannotBeWritten) {
  consent_.Decide("origin=https%3A%2F%2Fa.example&decision=allow");
  consent_.Decide("origin=https%3A%2F%2Fb.example&decision=allow");
  ASSERT_NE(decisions_.Allowed("https://a.example"), nullptr);
  // The new file cannot take the old one's name: a folder with something in it is there.
  std::filesystem::remove(folder_ / "origins.txt");
  std::filesystem::create_directories(folder_ / "origins.txt" / "in-the-way");
  console_.err.clear();

  const ConsoleAnswer denied = consent_.Decide("origin=https%3A%2F%2Fa.example&decision=deny");
  EXPECT_EQ(denied.status, 200);
  EXPECT_NE(denied.body.find("\"saved\":false"), std::string::npos) << denied.body;
  EXPECT_NE(denied.body.find("\"message\":\"in effect until the service stops, but not saved: "),
            std::string::npos)
      << denied.body;
  EXPECT_EQ(decisions_.Find("https://a.example"), OriginDecision::kDeny);
  const ConsoleAnswer forgotten = consent_.Decide("origin=https%3A%2F%2Fb.example&decision=forget");
  EXPECT_EQ(forgotten.status, 200);
  EXPECT_NE(forgotten.body.find("\"saved\":false"), std::string::npos);
  EXPECT_EQ(decisions_.Allowed("https://b.example"), nullptr);

  const ConsoleAnswer allowed = consent_.Decide("origin=https%3A%2F%2Fc.example&decision=allow");
  EXPECT_EQ(allowed.status, 500);
  EXPECT_NE(allowed.body.find("\"saved\":false"), std::string::npos);
  EXPECT_EQ(decisions_.Allowed("https://c.example"), nullptr);
  const ConsoleAnswer again = consent_.Decide("origin=https%3A%2F%2Fa.example&decision=allow");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(decisions_.Find("https://a.example"), OriginDecision::kDeny);
  const std::string said = Joined(console_.err);
  for (const char* line :
       {"vyk-server: warning: the decision on https://a.example holds until the service stops, "
        "but it is not saved: cannot replace",
        "vyk-server: warning: the decision on https://b.example holds until",
        "vyk-server: https://c.example is not allowed: the decision cannot be saved: cannot "
        "replace",
        "vyk-server: https://a.example is not allowed: the decision cannot be saved"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
  }
}

}  // namespace
}  // namespace vyk
