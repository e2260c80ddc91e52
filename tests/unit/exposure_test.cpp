// The configuration of who can reach the service, as the app layer reads it, and the shipped
// defaults that run.sh copies.
#include <gtest/gtest.h>

#include <string>

#include "service/app/config.h"
#include "service/app/service.h"

namespace vyk {
namespace {

namespace ip = boost::asio::ip;

// The shipped file passes through the same readers as a live configuration, so an edit there that
// opens the listener, moves the port or turns ask mode off fails here. The build must define
// VYK_DEFAULT_CONSTANTS_FILE as the path of that file.
TEST(ExposureTest, ShippedDefaultsListenOnLoopbackOnly) {
  const ConfigTable config = ReadConfigFile(VYK_DEFAULT_CONSTANTS_FILE);
  const ip::tcp::endpoint endpoint = ListenEndpoint(config, ServerPort(config));
  EXPECT_EQ(endpoint.address(), ip::make_address("127.0.0.1"));
  EXPECT_EQ(FindConfig(config, "ALLOWED_ORIGINS"), nullptr);  // the example is commented out
  const Settings settings = SettingsOf(config);
  EXPECT_TRUE(settings.ask_new_origins);
  EXPECT_EQ(settings.origins_file, "origins.txt");
  // The port in the expected text comes from the file by way of ServerPort. With ask mode on, the
  // line names the console address given as the last argument instead of counting origins.
  EXPECT_EQ(ExposureLine(endpoint, true, OriginPolicyOf(config), "http://127.0.0.1:8080/console"),
            "vyk-server: listening on 127.0.0.1 port 8080; pages you allow at "
            "http://127.0.0.1:8080/console may call (ASK_NEW_ORIGINS)");
}

TEST(ExposureTest, LinesForEachExposure) {
  const struct {
    ConfigTable config;
    std::string line;
  } cases[] = {
      {{},
       "vyk-server: listening on every local IPv4 address port 80 (other machines can "
       "connect); pages of every origin may call (ALLOWED_ORIGINS not set)"},
      {{{"LISTEN_ADDRESS", " ::1\n"}, {"ALLOWED_ORIGINS", "https://a.example"}},
       "vyk-server: listening on [::1] port 80; pages of 1 origin may call (ALLOWED_ORIGINS)"},
      {{{"LISTEN_ADDRESS", "::"}, {"ALLOWED_ORIGINS", "https://a.example,https://b.example"}},
       "vyk-server: listening on every local address port 80 (other machines can connect); "
       "pages of 2 origins may call (ALLOWED_ORIGINS)"},
      {{{"LISTEN_ADDRESS", "0.0.0.0"}, {"ALLOWED_ORIGINS", "*"}},
       "vyk-server: listening on every local IPv4 address port 80 (other machines can connect); "
       "pages of every origin may call (ALLOWED_ORIGINS not set)"},
      // The IPv4 loopback address as a dual-stack socket shows it.
      {{{"LISTEN_ADDRESS", "::ffff:127.0.0.1"}},
       "vyk-server: listening on 127.0.0.1 port 80; pages of every origin may call "
       "(ALLOWED_ORIGINS not set)"},
      {{{"LISTEN_ADDRESS", "192.0.2.7"}},
       "vyk-server: listening on 192.0.2.7 port 80 (other machines can connect); pages of every "
       "origin may call (ALLOWED_ORIGINS not set)"},
  };
  for (const auto& c : cases) {
    const bool given = FindConfig(c.config, "LISTEN_ADDRESS") != nullptr;
    EXPECT_EQ(ExposureLine(ListenEndpoint(c.config, 80), given, OriginPolicyOf(c.config)), c.line);
  }
}

TEST(ExposureTest, UnusableEntriesAreConfigErrors) {
  for (const ConfigTable& config :
       {ConfigTable{{"LISTEN_ADDRESS", "localhost"}},
        ConfigTable{{"LISTEN_ADDRESS", "127.0.0.256"}}, ConfigTable{{"LISTEN_ADDRESS", "\x01"}}}) {
    // A try block instead of EXPECT_THROW, because the text of the error is checked as well as its
    // type.
    try {
      ListenEndpoint(config, 80);
      ADD_FAILURE() << config.begin()->second;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("is not an IPv4 or IPv6 address"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find('\x01'), std::string::npos);  // escaped
    }
  }
  // An origin has no path, so an entry with one is refused rather than shortened.
  EXPECT_THROW(OriginPolicyOf({{"ALLOWED_ORIGINS", "https://a.example/x"}}), ConfigError);
}

TEST(ExposureTest, AskModeSettings) {
  const struct {
    ConfigTable config;
    bool ask;
    std::string file;
  } cases[] = {
      {{}, false, "origins.txt"},
      {{{"ASK_NEW_ORIGINS", " yes\n"}, {"ORIGINS_FILE", " /var/lib/vyk-server/origins.txt "}},
       true,
       "/var/lib/vyk-server/origins.txt"},
      {{{"ASK_NEW_ORIGINS", "no"}, {"ALLOWED_ORIGINS", "*"}}, false, "origins.txt"},
  };
  for (const auto& c : cases) {
    ConfigTable config = c.config;
    // The case tables leave the port out; it is added to a copy so that SettingsOf gets a table
    // with a port.
    config.emplace("SERVER_PORT", "80");
    const Settings settings = SettingsOf(config);
    EXPECT_EQ(settings.ask_new_origins, c.ask);
    EXPECT_EQ(settings.origins_file, c.file);
  }
  // The value is case-sensitive and must not be empty once the key is present, and a file name of
  // blanks is no name. Asking about new origins contradicts "*", which already admits every
  // origin; the table above shows that "no" with "*" is accepted.
  for (const ConfigTable& config :
       {ConfigTable{{"ASK_NEW_ORIGINS", "YES"}}, ConfigTable{{"ASK_NEW_ORIGINS", ""}},
        ConfigTable{{"ORIGINS_FILE", " "}},
        ConfigTable{{"ASK_NEW_ORIGINS", "yes"}, {"ALLOWED_ORIGINS", "*"}}}) {
    ConfigTable with_port = config;
    // With a valid port present, the refusal must come from the entries under test.
    with_port.emplace("SERVER_PORT", "80");
    EXPECT_THROW(SettingsOf(with_port), ConfigError);
  }
  // "null" lets sandboxed frames and files call: said at start.
  EXPECT_EQ(OriginWarnings(OriginPolicy::Parse("https://a.example")).size(), 0u);
  const std::vector<std::string> warnings =
      OriginWarnings(OriginPolicy::Parse("https://a.example, null"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("ALLOWED_ORIGINS lists null"), std::string::npos);
}

}  // namespace
}  // namespace vyk
