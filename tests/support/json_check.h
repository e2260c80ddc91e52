// Reads the JSON the service writes the way a strict parser does (no raw control bytes, valid
// UTF-8 and escapes, nothing after the value), for the tests and fuzzers that hold every reply to
// parsing.
#ifndef VYK_TESTS_SUPPORT_JSON_CHECK_H_
#define VYK_TESTS_SUPPORT_JSON_CHECK_H_

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk::test {

// The tree of `text`, or nullopt when it is not JSON.
inline std::optional<boost::property_tree::ptree> ReadJson(std::string_view text) {
  std::istringstream in{std::string(text)};
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_json(in, tree);
  } catch (const boost::property_tree::json_parser_error&) {
    return std::nullopt;
  }
  return tree;
}

// The (origin, state) pairs of a GET /console/origins reply's body, or nullopt when it does not
// parse or lacks them.
inline std::optional<std::vector<std::pair<std::string, std::string>>> ConsoleOrigins(
    std::string_view body) {
  const std::optional<boost::property_tree::ptree> tree = ReadJson(body);
  if (!tree) return std::nullopt;
  const auto list = tree->get_child_optional("origins");
  if (!list) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> origins;
  for (const auto& [key, entry] : *list) {
    const auto origin = entry.get_optional<std::string>("origin");
    const auto state = entry.get_optional<std::string>("state");
    if (!key.empty() || !origin || !state) return std::nullopt;
    origins.emplace_back(*origin, *state);
  }
  return origins;
}

}  // namespace vyk::test

#endif  // VYK_TESTS_SUPPORT_JSON_CHECK_H_
