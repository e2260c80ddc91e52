#include "service/http/header_parser.h"

#include <array>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "service/util/ascii.h"

namespace vyk {
namespace {

using boost::beast::iequals;

enum HeaderByte : std::uint8_t {
  kToken = 1,   // may be part of a method or a field name
  kTarget = 2,  // may be part of a request target
  kValue = 4,   // may be part of a field value (blank and tab included)
};

constexpr std::array<std::uint8_t, 256> kHeaderBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0x21; c <= 0x7E; ++c) table[c] = kTarget | kValue;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
    table[static_cast<unsigned char>(c)] |= kToken;
  }
  for (int c = '0'; c <= '9'; ++c) table[c] |= kToken;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kToken;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kToken;
  table[' '] = kValue;
  table['\t'] = kValue;
  return table;
}();

// The index of the first byte at or after `at` without `kind`, or text.size().
std::size_t Span(std::string_view text, std::size_t at, std::uint8_t kind) {
  while (at < text.size() && (kHeaderBytes[static_cast<unsigned char>(text[at])] & kind) != 0) {
    ++at;
  }
  return at;
}

// Whether every byte of `text` may be part of a field value: printable ASCII, blank or tab.
bool AllValueBytes(std::string_view text) {
  return PrintableAscii(text) || Span(text, 0, kValue) == text.size();
}

// Compares a field name with a name in lower case. The names compared are tokens, whose only
// bytes that set bit 0x20 to give a lower-case letter or "-" are the letters themselves.
bool NameIs(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((name[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// NameIs for four bytes at once: every request names its Host.
bool NameIs4(std::string_view name, const char (&lower)[5]) {
  std::uint32_t word = 0;
  std::uint32_t wanted = 0;
  std::memcpy(&word, name.data(), 4);
  std::memcpy(&wanted, lower, 4);
  return (word | 0x20202020U) == wanted;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What a plain header does with one field: keep it, skip it, or give up on the plain reading.
enum class FieldUse { kKeep, kSkip, kDecline };

FieldUse Use(std::string_view name, std::string_view value, RequestHeader& header) {
  const auto keep_first = [&](std::optional<std::string_view>& slot) {
    if (!slot) slot = value;
    return FieldUse::kKeep;
  };
  switch (name.size()) {
    case 4:
      return NameIs4(name, "host") ? keep_first(header.host) : FieldUse::kSkip;
    case 6:
      return NameIs(name, "origin") ? keep_first(header.origin) : FieldUse::kSkip;
    case 7:
      return NameIs(name, "upgrade") ? FieldUse::kDecline : FieldUse::kSkip;
    case 10:
      if (!NameIs(name, "connection")) return FieldUse::kSkip;
      return iequals(value, "close") || iequals(value, "keep-alive") ? FieldUse::kSkip
                                                                     : FieldUse::kDecline;
    case 12:
      return NameIs(name, "content-type") ? keep_first(header.content_type) : FieldUse::kSkip;
    case 14:
      if (NameIs(name, "sec-fetch-site")) return keep_first(header.sec_fetch_site);
      if (!NameIs(name, "content-length")) return FieldUse::kSkip;
      // Beast checks a repeated one against the first, and any other text: left to it.
      if (header.content_length || value.empty() || value.size() > 19 || !AllDigits(value)) {
        return FieldUse::kDecline;
      }
      return keep_first(header.content_length);
    case 16:
      return NameIs(name, "proxy-connection") ? FieldUse::kDecline : FieldUse::kSkip;
    case 17:
      return NameIs(name, "transfer-encoding") ? FieldUse::kDecline : FieldUse::kSkip;
    case 38:
      return NameIs(name, "access-control-request-private-network")
                 ? keep_first(header.private_network)
                 : FieldUse::kSkip;
    default:
      return FieldUse::kSkip;
  }
}

}  // namespace

std::size_t ReadPlainHeader(std::string_view received, std::size_t max_header,
                            RequestHeader& header) {
  const std::string_view text = received.substr(0, max_header);
  // Request line.
  const std::size_t method_end = Span(text, 0, kToken);
  if (method_end == 0 || method_end >= text.size() || text[method_end] != ' ') return 0;
  const std::size_t target_start = method_end + 1;
  const std::size_t target_end = Span(text, target_start, kTarget);
  if (target_end == target_start || target_end >= text.size() || text[target_end] != ' ') {
    return 0;
  }
  const std::string_view version = text.substr(target_end + 1, 10);
  if (version != "HTTP/1.0\r\n" && version != "HTTP/1.1\r\n") return 0;

  const char* const first = text.data();
  std::size_t at = target_end + 1 + version.size();
  const auto decline = [&header] {
    header = RequestHeader();
    return std::size_t{0};
  };
  while (true) {
    const void* found = std::memchr(first + at, '\r', text.size() - at);
    if (found == nullptr) return decline();
    const auto line_end = static_cast<std::size_t>(static_cast<const char*>(found) - first);
    if (line_end + 1 >= text.size() || text[line_end + 1] != '\n') return decline();
    if (line_end == at) break;  // the empty line that ends the header
    // A next line starting with a blank would continue this one (a folded line).
    if (line_end + 2 >= text.size() || IsBlank(text[line_end + 2])) return decline();
    const std::size_t colon = Span(text, at, kToken);
    if (colon == at || colon >= line_end || text[colon] != ':') return decline();
    const std::string_view name = text.substr(at, colon - at);
    std::size_t value_start = colon + 1;
    std::size_t value_end = line_end;
    while (value_start < value_end && IsBlank(text[value_start])) ++value_start;
    while (value_end > value_start && IsBlank(text[value_end - 1])) --value_end;
    const std::string_view value = text.substr(value_start, value_end - value_start);
    if (!AllValueBytes(value) || Use(name, value, header) == FieldUse::kDecline) return decline();
    at = line_end + 2;
  }
  header.method_text = text.substr(0, method_end);
  header.method = boost::beast::http::string_to_verb(header.method_text);
  header.target = text.substr(target_start, target_end - target_start);
  header.version = version[7] == '0' ? 10 : 11;
  return at + 2;
}

}  // namespace vyk
