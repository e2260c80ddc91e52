// JSON string values written by hand where the service builds small replies: every byte a client
// could have chosen is escaped, so a reply always parses.
#ifndef VYK_SERVICE_HTTP_JSON_TEXT_H_
#define VYK_SERVICE_HTTP_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace vyk {

// Appends `text` as a quoted JSON string: quotes, backslashes and every byte outside printable
// ASCII as \uXXXX (bytes above 0x7F one by one, as Latin-1: the texts here are ASCII by rule).
inline void AppendJsonString(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      out.append("\\u00");
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_JSON_TEXT_H_
