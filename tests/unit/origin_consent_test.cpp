#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "service/access/admission.h"
#include "service/access/consent.h"

namespace vyk {
namespace {

namespace ip = boost::asio::ip;

class NoConsole final : public Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

ip::tcp::endpoint At(const char* address, std::uint16_t port = 8080) {
  return {ip::make_address(address), port};
}

// The own origin is only where the service listens: localhost only while both loopback
// addresses are the service's at that port, since another program could hold the other one.
TEST(ConsentTest, TheOwnOriginsAreTheListenedAddresses) {
  const struct {
    std::vector<ip::tcp::endpoint> listening;
    std::vector<std::string> own;
    std::string console;
  } cases[] = {
      {{At("127.0.0.1")}, {"http://127.0.0.1:8080"}, "http://127.0.0.1:8080/console"},
      {{At("127.0.0.1"), At("::1")},
       {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080"},
       "http://127.0.0.1:8080/console"},
      {{At("0.0.0.0"), At("::")},
       {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080"},
       "http://127.0.0.1:8080/console"},
      {{At("::1")}, {"http://[::1]:8080"}, "http://[::1]:8080/console"},
      {{At("0.0.0.0")}, {"http://127.0.0.1:8080"}, "http://127.0.0.1:8080/console"},
      {{At("::ffff:127.0.0.1")}, {"http://127.0.0.1:8080"}, "http://127.0.0.1:8080/console"},
      {{At("192.0.2.10")}, {"http://192.0.2.10:8080"}, "http://192.0.2.10:8080/console"},
      // Loopback addresses at two ports: localhost at neither.
      {{At("127.0.0.1", 8080), At("::1", 8081)},
       {"http://127.0.0.1:8080", "http://[::1]:8081"},
       "http://127.0.0.1:8080/console"},
  };
  const std::vector<std::string> candidates = {
      "http://127.0.0.1:8080", "http://localhost:8080",  "http://[::1]:8080",
      "http://[::1]:8081",     "http://192.0.2.10:8080", "http://127.0.0.2:8080",
      "http://localhost:8081", "http://[::]:8080",       "http://0.0.0.0:8080"};
  const OriginPolicy every;
  for (const auto& c : cases) {
    NoConsole console;
    Consent consent(every, console);
    consent.Listen(c.listening);
    EXPECT_EQ(consent.ConsoleUrl(), c.console) << c.console;
    for (const std::string& origin : candidates) {
      const bool own = std::find(c.own.begin(), c.own.end(), origin) != c.own.end();
      EXPECT_EQ(consent.IsOwnOrigin(origin), own) << c.listening.front() << " " << origin;
    }
  }
}

// Decide only judges: a new site waits as pending once NotePending says so, never from a verdict
// alone, however often it is asked for (the /access GET asks, and must make nothing).
TEST(ConsentTest, TheDecisionNotesNoPendingSite) {
  NoConsole console;
  const OriginPolicy every;
  Consent consent(every, console);
  consent.Listen({At("127.0.0.1")});
  OriginDecisions decisions("");
  consent.Ask(decisions);
  const Admission admission(every, &consent);
  const ip::address local = ip::make_address("127.0.0.1");
  const RequestFacts facts{"https://shop.example", "127.0.0.1:8080", {}, local, local};
  for (const CallKind kind : {CallKind::kReader, CallKind::kAccess, CallKind::kReader}) {
    const AdmissionVerdict verdict = admission.Decide(facts, kind);
    EXPECT_TRUE(verdict.new_site);
    EXPECT_EQ(verdict.allowed(), kind == CallKind::kAccess);
  }
  EXPECT_TRUE(decisions.pending().empty());
  EXPECT_TRUE(console.lines.empty());
  consent.NotePending(*facts.origin);
  EXPECT_EQ(decisions.pending().size(), 1U);
  EXPECT_EQ(console.lines.size(), 1U);
  // Neither a page's name pointed at this machine nor "null" ever waits.
  EXPECT_FALSE(
      admission
          .Decide({"https://shop.example", "shop.example", {}, local, local}, CallKind::kReader)
          .new_site);
  EXPECT_FALSE(admission.Decide({"null", {}, {}, local, local}, CallKind::kReader).new_site);
}

TEST(ConsentTest, RepeatedRefusalsAreCountedAtEachTenfold) {
  NoConsole console;
  const OriginPolicy every;
  Consent consent(every, console);
  const auto start = Consent::Clock::time_point() + std::chrono::hours(1);
  std::vector<std::string> summaries;
  int first = 0;
  for (int i = 0; i < 1000; ++i) {
    const Consent::Repeat repeat =
        consent.NoteRefusal("origin \"https://a.example\"", start + std::chrono::milliseconds(i));
    first += repeat.first ? 1 : 0;
    if (!repeat.summary.empty()) summaries.push_back(repeat.summary);
  }
  EXPECT_EQ(first, static_cast<int>(Consent::kLoggedRepeats));
  EXPECT_EQ(summaries,
            (std::vector<std::string>{
                "vyk-server: origin \"https://a.example\" refused 10 times in 0 s (repeats are "
                "counted, not logged one by one)",
                "vyk-server: origin \"https://a.example\" refused 100 times in 0 s (repeats are "
                "counted, not logged one by one)",
                "vyk-server: origin \"https://a.example\" refused 1000 times in 0 s (repeats are "
                "counted, not logged one by one)"}));
  // Quiet for a minute, it starts over.
  EXPECT_TRUE(
      consent.NoteRefusal("origin \"https://a.example\"", start + std::chrono::minutes(2)).first);
  // Beyond the keys counted apart, the others share one count.
  int firsts = 0;
  for (std::size_t i = 0; i < 3 * Consent::kMaxRepeatKeys; ++i) {
    const auto now = start + std::chrono::minutes(2);
    firsts +=
        consent.NoteRefusal("origin \"https://s" + std::to_string(i) + ".example\"", now).first ? 1
                                                                                                : 0;
  }
  // a.example holds one of the keys; the shared count logs its first few like any other.
  EXPECT_EQ(firsts, static_cast<int>(Consent::kMaxRepeatKeys - 1 + Consent::kLoggedRepeats));
}

}  // namespace
}  // namespace vyk
