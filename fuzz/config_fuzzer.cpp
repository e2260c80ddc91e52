// ParseConfig on any bytes: a table or a ConfigError, nothing else. A table must survive a round
// through a document written from it. Its ALLOWED_ORIGINS give a policy of origins only, which
// the console's list then shows in JSON that parses, or an error that a console line can carry.
#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/access/consent.h"
#include "service/access/origin_policy.h"
#include "service/app/config.h"
#include "tests/support/json_check.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Line ends and tabs would be normalised on the way back in.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

class QuietConsole final : public vyk::Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
};

bool PrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void CheckOrigins(const vyk::ConfigTable& table) {
  vyk::OriginPolicy policy;
  try {
    policy = vyk::OriginPolicyOf(table);
  } catch (const vyk::ConfigError& e) {
    const std::string_view what = e.what();
    Check(PrintableAscii(what) && what.size() < 2 * vyk::kMaxLogText + 200,
          "an ALLOWED_ORIGINS error that quotes the value raw or whole");
    return;
  }
  std::vector<std::pair<std::string, std::string>> listed;
  for (const std::string& origin : policy.origins()) {
    Check(vyk::NormalOriginOf(origin) == origin && origin.size() <= vyk::kMaxOriginSize,
          "a listed origin that is no origin");
    listed.emplace_back(origin, "listed");
  }
  QuietConsole console;
  vyk::Consent consent(policy, console);
  consent.Listen({{boost::asio::ip::make_address("127.0.0.1"), 8080}});
  Check(vyk::test::ConsoleOrigins(consent.ListJson()) == listed,
        "a console list that does not parse or lists something else");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  vyk::ConfigTable table;
  try {
    table = vyk::ParseConfig(xml);
  } catch (const vyk::ConfigError&) {
    return 0;
  }
  std::string document = "<constants>";
  for (const auto& [key, value] : table) {
    document += "<entry key=\"" + Escaped(key) + "\">" + Escaped(value) + "</entry>";
  }
  document += "</constants>";
  vyk::ConfigTable again;
  try {
    again = vyk::ParseConfig(document);
  } catch (const vyk::ConfigError&) {
    Check(false, "a table read from a document cannot be written back");
  }
  Check(again == table, "a table read back differs");
  CheckOrigins(table);
  return 0;
}
