#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/util/blanks.h"
#include "service/util/ip_address.h"

namespace vyk {
namespace {

TEST(BlanksTest, TrimTakesTheBlanksFromBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\ta\tb\r\n", "a\tb"},
      {"\v8080\f", "8080"},
      // Not blanks: NUL, the other C0 controls, DEL, no-break space.
      {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
      {"\037a", "\037a"},
      {"a\x7F", "a\x7F"},
      {"\302\240a", "\302\240a"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(TrimAsciiSpace(text), trimmed) << '"' << std::string(text) << '"';
  }
  for (int c = 0; c < 256; ++c) {
    const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(c)), blank) << c;
  }
}

TEST(IpAddressTest, PlainAddressUnmapsIpv4OnlyFromMappedIpv6) {
  const std::pair<const char*, const char*> cases[] = {
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::ffff:0.0.0.0", "0.0.0.0"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"::", "::"},
      {"::127.0.0.1", "::127.0.0.1"},  // IPv4-compatible, not mapped
      {"fe80::1", "fe80::1"},
  };
  for (const auto& [given, plain] : cases) {
    const boost::asio::ip::address address = PlainAddress(boost::asio::ip::make_address(given));
    EXPECT_EQ(address.to_string(), plain) << given;
    EXPECT_EQ(address.is_v4(), std::string(plain).find(':') == std::string::npos) << given;
  }
}

}  // namespace
}  // namespace vyk
