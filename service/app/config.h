// The configuration table: key text to value text, read once from "constants.xml" at start-up and
// only read afterwards.
#ifndef VYK_SERVICE_APP_CONFIG_H_
#define VYK_SERVICE_APP_CONFIG_H_

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vyk {

using ConfigTable = std::map<std::string, std::string, std::less<>>;

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each child element of the root is one entry: its "key" attribute is the key, the character data
// before its first nested element is the value, untrimmed. A later entry replaces an earlier one.
// Throws ConfigError, saying where the document broke, when it is not well-formed.
ConfigTable ParseConfig(std::string_view xml);

// ParseConfig of the file "constants.xml" in the working directory.
ConfigTable ReadConfigFile(const std::string& path = "constants.xml");

// The value of `key`, or nullptr when the table lacks it.
const std::string* FindConfig(const ConfigTable& table, std::string_view key);

}  // namespace vyk

#endif  // VYK_SERVICE_APP_CONFIG_H_
