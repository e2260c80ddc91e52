// The service's settings: "constants.xml" read once at start-up into a table of key text to
// value text, and every key the service knows understood here, into one Settings. Adding a key:
// its field of Settings here; its reading and checking in config.cpp (a function and a line of
// SettingsOf); its row in README.md's table of entries; its cases in tests/unit/config_test.cpp.
#ifndef VYK_SERVICE_APP_CONFIG_H_
#define VYK_SERVICE_APP_CONFIG_H_

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "service/access/origin_policy.h"
#include "service/commands/settings.h"

namespace vyk {

using ConfigTable = std::map<std::string, std::string, std::less<>>;

// A setting the service cannot start with. It knows the entry at fault (`key`), or the line where
// the document broke (`line`, from 1), when there is one, so that the console can name its line.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& message) : std::runtime_error(message) {}
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the message first, as in every error
  ConfigError(const std::string& message, std::string key)
      : std::runtime_error(message), key_(std::move(key)) {}
  ConfigError(const std::string& message, std::size_t line)
      : std::runtime_error(message), line_(line) {}

  const std::string& key() const { return key_; }
  std::size_t line() const { return line_; }

 private:
  std::string key_;
  std::size_t line_ = 0;
};

// What the console says of `error`, raised for the file at `path`: the file's full path (links
// followed: the file to edit), the line of the entry at fault or where the document broke when
// known, then the error's own text.
std::string DescribeConfigError(const std::string& path, const ConfigError& error);

// Each child element of the root is one entry: its "key" attribute is the key, the character data
// before its first nested element is the value, untrimmed. A later entry replaces an earlier one.
// Throws ConfigError, saying where the document broke, when it is not well-formed.
ConfigTable ParseConfig(std::string_view xml);

// `xml` with the entry `key` set to `value`, every other byte as it was: the text of the entry
// ParseConfig takes replaced, or an entry added at the end of the root element. Throws
// ConfigError when `xml` is not well-formed, or when the result would not read `value` back
// (markup in `value`, or an entry whose value ParseConfig takes from more than its first text).
std::string WithConfigEntry(std::string_view xml, std::string_view key, std::string_view value);

// `xml` with each entry of `entries` set as WithConfigEntry sets it, the result checked as the
// service reads it at start-up (SettingsOf): what an installer writes into a new constants.xml.
// Throws ConfigError, naming the key, for the first value the service would not start with.
std::string WithCheckedEntries(std::string_view xml, const ConfigTable& entries);

// ParseConfig of the file "constants.xml" in the working directory.
ConfigTable ReadConfigFile(const std::string& path = "constants.xml");

// The value of `key`, or nullptr when the table lacks it.
const std::string* FindConfig(const ConfigTable& table, std::string_view key);

// Everything the service takes from the configuration, understood.
struct Settings {
  // "CARD_POLL_MS": how often the card event streams' watcher looks at the reader; 250 ms when
  // absent, from 20 ms to an hour (a value beyond is taken as the nearer bound).
  std::chrono::milliseconds card_poll_interval{};
  // "READER_CALL_TIMEOUT_MS": how long one reader library call may take before the reader host
  // is ended and the call answered COMMUNICATION_BREAK; 10 s when absent, from 100 ms to an hour
  // (a value beyond is taken as the nearer bound).
  std::chrono::milliseconds reader_call_timeout{};
  // "SERVER_PORT" and "LISTEN_ADDRESS"; whether the address was given, for the start-up line.
  boost::asio::ip::tcp::endpoint endpoint;
  bool listen_address_given = false;
  // "ALLOWED_ORIGINS".
  OriginPolicy origins;
  // "ASK_NEW_ORIGINS" (yes or no, no when absent): whether an origin neither listed nor decided
  // on is asked for; and "ORIGINS_FILE" (not empty; origins.txt in the working folder when
  // absent), where the person's decisions are kept.
  bool ask_new_origins = false;
  std::string origins_file;
  // "RESPONSE_TYPE" and "BLOCK_ADDRESS", as written.
  CommandSettings commands;
};

// Every key of `config` understood; throws ConfigError, naming the key, for the first unusable
// value, and for "ASK_NEW_ORIGINS" yes beside "ALLOWED_ORIGINS" "*".
Settings SettingsOf(const ConfigTable& config);

// One key each.

// "SERVER_PORT" as a port number; throws ConfigError when absent or unusable.
std::uint16_t ServerPort(const ConfigTable& config);

// "LISTEN_ADDRESS" with the port: one IPv4 or IPv6 address, or every local IPv4 address when the
// entry is absent. Throws ConfigError when it is not an address.
boost::asio::ip::tcp::endpoint ListenEndpoint(const ConfigTable& config, std::uint16_t port);

// "ALLOWED_ORIGINS" as a policy; every origin when absent. Throws ConfigError for an entry that
// is not an origin.
OriginPolicy OriginPolicyOf(const ConfigTable& config);

// What the commands read from the configuration.
CommandSettings CommandSettingsOf(const ConfigTable& config);

}  // namespace vyk

#endif  // VYK_SERVICE_APP_CONFIG_H_
