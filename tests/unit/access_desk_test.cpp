#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "service/access/access.h"
#include "service/access/origin_decisions.h"
#include "service/util/console.h"

namespace vyk {
namespace {

class QuietConsole final : public Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
};

std::string TicketOf(const std::string& json) {
  std::smatch match;
  return std::regex_search(json, match, std::regex("ticket=([0-9a-f]{32})\"")) ? match[1].str()
                                                                               : "";
}

class AccessDeskTest : public testing::Test {
 protected:
  AccessDeskTest() : decisions_(""), consent_(policy_, console_) {
    consent_.Ask(decisions_);
    decisions_.NotePending("https://a.example", std::chrono::steady_clock::now());
    decisions_.NotePending("https://b.example", std::chrono::steady_clock::now());
  }

  std::string Ask(const std::string& origin, AccessScope scope, AccessDesk::Clock::time_point at) {
    return TicketOf(desk_.Answer(Admission(policy_, &consent_), origin, scope,
                                 "http://127.0.0.1:1/console", at));
  }

  OriginPolicy policy_;
  QuietConsole console_;
  OriginDecisions decisions_;
  Consent consent_;
  AccessDesk desk_;
  const AccessDesk::Clock::time_point t0_ = AccessDesk::Clock::now();
};

TEST_F(AccessDeskTest, TicketsLastTenMinutesAndServeOnce) {
  const std::string a = Ask("https://a.example", AccessScope::kRead, t0_);
  const std::string b = Ask("https://b.example", AccessScope::kChange, t0_);
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b);
  const AccessTicket* found = desk_.FindTicket(a, t0_ + std::chrono::minutes(9));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->origin, "https://a.example");
  EXPECT_EQ(found->scope, AccessScope::kRead);
  // Expired.
  EXPECT_EQ(desk_.FindTicket(a, t0_ + AccessDesk::kTicketLife), nullptr);
  EXPECT_EQ(desk_.TakeTicket(a, t0_ + AccessDesk::kTicketLife), std::nullopt);
  // Used once.
  const std::string c = Ask("https://a.example", AccessScope::kChange, t0_);
  const std::optional<AccessTicket> taken = desk_.TakeTicket(c, t0_);
  ASSERT_NE(taken, std::nullopt);
  EXPECT_EQ(taken->origin, "https://a.example");
  EXPECT_EQ(taken->scope, AccessScope::kChange);
  EXPECT_EQ(desk_.TakeTicket(c, t0_), std::nullopt);
  // A decision answers all of a site's questions.
  const std::string d = Ask("https://b.example", AccessScope::kChange, t0_);
  desk_.ForgetTickets("https://b.example");
  EXPECT_EQ(desk_.FindTicket(d, t0_), nullptr);
}

// An origin keeps its newest few tickets; its asks never end another site's.
TEST_F(AccessDeskTest, TicketsAreRandomAndBoundedByOrigin) {
  const std::string b = Ask("https://b.example", AccessScope::kChange, t0_);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 3 * AccessDesk::kMaxTickets; ++i) {
    seen.insert(Ask("https://a.example", AccessScope::kRead, t0_ + std::chrono::seconds(i)));
  }
  EXPECT_EQ(seen.size(), 3 * AccessDesk::kMaxTickets);
  std::size_t alive = 0;
  for (const std::string& id : seen) alive += desk_.FindTicket(id, t0_) != nullptr ? 1 : 0;
  EXPECT_EQ(alive, AccessDesk::kMaxTicketsPerOrigin);
  EXPECT_NE(desk_.FindTicket(b, t0_), nullptr);
  // The newest were kept.
  EXPECT_NE(desk_.FindTicket(Ask("https://a.example", AccessScope::kRead, t0_), t0_), nullptr);
}

TEST_F(AccessDeskTest, ScopeFieldOfAPost) {
  EXPECT_EQ(AskedScope(""), AccessScope::kChange);
  EXPECT_EQ(AskedScope("scope=read"), AccessScope::kRead);
  EXPECT_EQ(AskedScope("x=1&scope=change"), AccessScope::kChange);
  EXPECT_EQ(AskedScope("scope=READ"), std::nullopt);
  EXPECT_EQ(AskedScope("scope="), std::nullopt);
}

TEST(SiteActivityTest, KeepsTheLastCommandsAndEscapesItsJson) {
  SiteActivity activity;
  const auto t = SiteActivity::Clock::time_point(std::chrono::seconds(1798761600));
  for (int i = 0; i < 25; ++i) {
    activity.Record("https://a.example", {"GET_CARD_ID_EX", CommandKind::kRead, "04", "ZQ_OK"}, t);
  }
  activity.Record("https://a.example", {"NDEF_WRITE", CommandKind::kChange, "", "\"\\\n"}, t);
  const SiteActivity::Site* site = activity.Find("https://a.example");
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->reads, 25u);
  EXPECT_EQ(site->changes, 1u);
  EXPECT_EQ(site->last.size(), SiteActivity::kLastCommands);
  EXPECT_EQ(site->last.front().command, "NDEF_WRITE");
  EXPECT_NE(activity.Json().find("\"time\":\"2027-01-01T00:00:00Z\",\"command\":\"NDEF_WRITE\","
                                 "\"uid\":\"\",\"status\":\"\\\"\\\\\\u000a\"}"),
            std::string::npos)
      << activity.Json();
  activity.Forget("https://a.example");
  EXPECT_EQ(activity.Json(), "{\"sites\":[]}");
}

}  // namespace
}  // namespace vyk
