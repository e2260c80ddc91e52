// A site's name: the registrable domain by the Public Suffix List, as the console shows it and as
// the limits by site count it. The list built into the Windows builds is checked against the
// platform's library on every rule of the list itself.
#include "service/access/site_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "service/access/public_suffix_list.h"
#include "service/access/site_name_lookup.h"

namespace vyk {
namespace {

constexpr const char* kListFile = "/usr/share/publicsuffix/public_suffix_list.dat";

TEST(SiteNameTest, TheRegistrableDomainNamesTheSite) {
  const struct {
    const char* origin;
    const char* site;
  } cases[] = {
      {"https://shop.example", "shop.example"},
      {"https://till.shop.example.co.uk:8443", "example.co.uk"},
      {"http://a.b.c.example.com", "example.com"},
      // A name made to look like another site's: its real site is what shows first.
      {"http://till.example.com.aaaa.bbbb.localhost:9199", "bbbb.localhost"},
      {"https://someone.github.io", "someone.github.io"},
      {"https://github.io", "github.io"},  // a public suffix is its own site
      {"http://localhost:3000", "localhost"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"http://[::1]:8080", "[::1]"},
      {"https://www.ck", "www.ck"},  // an exception to *.ck
      {"https://a.b.ck", "a.b.ck"},  // *.ck: b.ck is a suffix
      {"https://x.city.kawasaki.jp", "city.kawasaki.jp"},
      {"null", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteOfOrigin(c.origin), c.site) << c.origin;
}

// The built-in reading of the list agrees with the platform's library on every ASCII rule of
// the list, the rule's name itself and names below it, wildcards and exceptions included.
TEST(SiteNameTest, TheBuiltInListAgreesWithThePlatformsLibrary) {
  std::ifstream file(kListFile, std::ios::binary);
  if (!file) GTEST_SKIP() << kListFile << " is missing (Debian's publicsuffix)";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const PublicSuffixList list(text);
  std::size_t rules = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string rule = text.substr(start, end - start);
    start = end + 1;
    if (rule.empty() || rule.rfind("//", 0) == 0) continue;
    if (rule.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.*!") != std::string::npos) {
      continue;  // an international rule: the hosts of origins are in their xn-- form
    }
    if (rule[0] == '!') rule.erase(0, 1);
    if (rule.rfind("*.", 0) == 0) rule.replace(0, 1, "w");
    ++rules;
    for (const std::string& host : {rule, "a." + rule, "b.a." + rule}) {
      ASSERT_EQ(std::string(list.RegistrableDomain(host)), RegistrableDomainOf(host)) << host;
    }
  }
  EXPECT_GT(rules, 5000u);
}

}  // namespace
}  // namespace vyk
