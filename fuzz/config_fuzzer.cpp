// ParseConfig on any bytes: a table or a ConfigError, nothing else. A table must survive a round
// through a document written from it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/app/config.h"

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
  return 0;
}
