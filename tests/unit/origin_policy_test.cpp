#include "service/access/origin_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/access/admission.h"

namespace vyk {
namespace {

namespace ip = boost::asio::ip;

// Case is folded in scheme and host, and a port is dropped only when it is the default of its own
// scheme: 443 goes from https and 80 from http, but https with port 80 keeps it. Empty entries and
// repeats vanish, and the first occurrences keep their order.
TEST(OriginPolicyTest, ListsAreTakenAsBrowsersSendOrigins) {
  const struct {
    std::string text;
    std::vector<std::string> origins;  // empty: every origin
  } cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"*", {}},
      {"  *  ", {}},
      {"https://app.example", {"https://app.example"}},
      {" HTTPS://App.Example:443 , http://localhost:3000,",
       {"https://app.example", "http://localhost:3000"}},
      {"http://a.example:80,https://a.example:80", {"http://a.example", "https://a.example:80"}},
      {"https://[::1]:8443, null, https://a.example, https://a.example",
       {"https://[::1]:8443", "null", "https://a.example"}},
      {"chrome-extension://abcdefghijklmnop", {"chrome-extension://abcdefghijklmnop"}},
  };
  for (const auto& c : cases) {
    const OriginPolicy policy = OriginPolicy::Parse(c.text);
    EXPECT_EQ(policy.origins(), c.origins) << c.text;
    EXPECT_EQ(policy.EveryOrigin(), c.origins.empty()) << c.text;
  }
}

// The star is accepted only as the whole list, and "null" only in lower case. Ports must be whole
// numbers from 1 to 65535, and even a lone trailing slash makes an entry something other than an
// origin.
TEST(OriginPolicyTest, EntriesThatAreNoOriginsAreRefused) {
  for (const char* text :
       {"app.example", "https://", "https://app.example/", "https://app.example/path",
        "https://app.example:", "https://app.example:0", "https://app.example:65536",
        "https://app.example:8x", "https://user@app.example", "https://app example",
        "://app.example", "1https://app.example", "https://[::1", "https://[nope]",
        "https://a.example, *", "NULL"}) {
    EXPECT_THROW(OriginPolicy::Parse(text), OriginPolicyError) << text;
  }
}

TEST(OriginPolicyTest, OnlyNamesAndAddressesMakeAnOrigin) {
  const std::string label(63, 'a');
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_EQ(longest.size(), kMaxHostName);
  const struct {
    std::string text;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"HTTP://SHOP.Example:8080", "http://shop.example:8080"},
      {"http://192.0.2.7:81", "http://192.0.2.7:81"},
      {"http://[2001:DB8::1]", "http://[2001:db8::1]"},
      {"http://localhost.", "http://localhost."},
      {"https://" + longest, "https://" + longest},
      {"https://" + longest + "b", std::nullopt},
      {"https://" + std::string(kMaxOriginSize, 'a'), std::nullopt},
      // A zone can carry any bytes, which then reach JSON, the file and the console.
      {"http://[::1%25eth0]", std::nullopt},
      {"http://[::1%\"]", std::nullopt},
      {"http://[fe80::1%1]:8080", std::nullopt},
      {"http://a\".example", std::nullopt},
      {"http://a\\b.example", std::nullopt},
      {"http://a\r\nb.example", std::nullopt},
      {"http://a\x1b[8m.example", std::nullopt},
      {std::string("http://a\0.example", 17), std::nullopt},
      {"http://b\xC3\xBC"
       "cher.example",
       std::nullopt},
      {"http://a_b.example", std::nullopt},
      {"http://a..example", std::nullopt},
      {"http://.example", std::nullopt},
      {"http://[::1]]", std::nullopt},
      {"http://[]", std::nullopt},
      {"http://[::1]:80x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalOriginOf(c.text), c.origin) << c.text;
  }
}

TEST(OriginPolicyTest, VerdictsAndTheirHeaders) {
  const OriginPolicy every;
  const OriginPolicy listed = OriginPolicy::Parse("https://app.example, null");
  const ip::address local = ip::make_address("127.0.0.1");
  using Kind = OriginVerdict::Kind;
  const struct {
    const char* why;
    const OriginPolicy& policy;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    Kind kind;
    std::string headers;  // by AppendCorsHeaders, for an allowed request
  } cases[] = {
      {"every origin, foreign Host", every, "evil.example", "https://evil.example", Kind::kAllowed,
       std::string(kEveryOriginCorsHeaders)},
      {"listed", listed, "localhost:8080", "https://app.example", Kind::kAllowed,
       "Access-Control-Allow-Origin: https://app.example\r\nVary: Origin\r\n"
       "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"},
      {"listed null", listed, std::nullopt, "null", Kind::kAllowed,
       "Access-Control-Allow-Origin: null\r\nVary: Origin\r\n"
       "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"},
      {"no Origin", listed, "127.0.0.1", std::nullopt, Kind::kAllowed,
       "Vary: Origin\r\n"
       "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"},
      {"unlisted", listed, "127.0.0.1", "https://app.example.evil", Kind::kRefusedOrigin, ""},
      {"empty Origin", listed, "127.0.0.1", "", Kind::kRefusedOrigin, ""},
      {"foreign Host", listed, "app.example", "https://app.example", Kind::kRefusedHost, ""},
      {"empty Host", listed, "", std::nullopt, Kind::kRefusedHost, ""},
  };
  for (const auto& c : cases) {
    const OriginVerdict verdict =
        Admission(c.policy, nullptr)
            .Decide({c.origin, c.host, {}, local, local}, CallKind::kReader)
            .origin;
    EXPECT_EQ(verdict.kind, c.kind) << c.why;
    if (!verdict.allowed()) continue;
    std::string reply;
    AppendCorsHeaders(reply, verdict);
    EXPECT_EQ(reply, c.headers) << c.why;
  }
}

TEST(OriginPolicyTest, HostsThatNameThisMachine) {
  const ip::address lan = ip::make_address("192.0.2.10");
  const ip::address lan6 = ip::make_address("2001:db8::10");
  const ip::address unknown;  // unspecified: the local address could not be told
  const struct {
    std::string host;
    const ip::address& local;
    bool names_it;
  } cases[] = {
      {"localhost", unknown, true},
      {"LocalHost:8080", unknown, true},
      {"127.0.0.1", unknown, true},
      {"127.255.0.9:1", unknown, true},
      {"[::1]", unknown, true},
      {"[::1]:8080", unknown, true},
      {"[::ffff:127.0.0.1]:8080", unknown, true},
      {"192.0.2.10:8080", lan, true},
      {"192.0.2.10", lan, true},
      {"[2001:db8::10]:8080", lan6, true},
      {"192.0.2.10", unknown, false},
      {"192.0.2.11", lan, false},
      {"0.0.0.0", unknown, false},
      {"localhost.", unknown, false},
      {"localhost.evil.example", unknown, false},
      {"evil.example", lan, false},
      {"127.0.0.1:", unknown, false},
      {"127.0.0.1:0", unknown, false},
      {"127.0.0.1:65536", unknown, false},
      {"localhost:80:80", unknown, false},
      {"::1", unknown, false},  // an IPv6 Host takes brackets
      {"[::1", unknown, false},
      {"[::1]x", unknown, false},
      {"127.1", unknown, false},
      {"", unknown, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostNamesThisMachine(c.host, c.local), c.names_it) << c.host;
  }
}

}  // namespace
}  // namespace vyk
