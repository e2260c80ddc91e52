#include "service/access/origin_policy.h"

#include <algorithm>
#include <optional>

#include "service/util/ascii.h"
#include "service/util/console.h"
#include "service/util/ip_address.h"

namespace vyk {

std::string HostRefusalText(const RequestFacts& facts) {
  return "Host \"" + EscapeForLog(facts.host.value_or("")) + "\" does not name this machine";
}
namespace {

namespace ip = boost::asio::ip;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A port text: 1 to 5 digits, 1 to 65535.
std::optional<unsigned> PortOf(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) {
    return std::nullopt;
  }
  unsigned port = 0;
  for (const char c : text) port = port * 10 + static_cast<unsigned>(c - '0');
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

// A host name's bytes in an origin: letters, digits, "-" and "." (browsers send names in their
// ASCII form, an international name as xn--...). IPv4 addresses are names of this kind too.
bool IsNameByte(char c) { return IsLower(c) || IsDigit(c) || c == '-' || c == '.'; }
// An IPv6 address's bytes: no zone ("%eth0"), which no browser sends in an origin.
bool IsAddressByte(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.'; }

// A DNS name: at most 253 bytes of name bytes, no empty label (a last "." is allowed).
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostName || name.front() == '.' ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), IsNameByte);
}

// One entry as browsers send it, or nullopt when it is not an origin.
std::optional<std::string> NormalOrigin(std::string_view entry) {
  if (entry == "null") return std::string(entry);
  if (entry.size() > kMaxOriginSize) return std::nullopt;
  std::string text(entry.size(), '\0');
  std::transform(entry.begin(), entry.end(), text.begin(), Lower);
  const std::size_t separator = text.find("://");
  if (separator == std::string::npos || separator == 0 || !IsLower(text[0])) return std::nullopt;
  const std::string scheme = text.substr(0, separator);
  const bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return IsLower(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_ok) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(separator + 3);
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = rest.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), IsAddressByte)) return std::nullopt;
    boost::system::error_code error;
    static_cast<void>(ip::make_address_v6(std::string(inside), error));
    if (error) return std::nullopt;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
    if (!IsHostName(host)) return std::nullopt;
    rest.remove_prefix(host.size());
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    port = rest.substr(1);
    if (!PortOf(port)) return std::nullopt;
    // A browser leaves out the port its scheme implies.
    const std::optional<unsigned> number = PortOf(port);
    if ((scheme == "https" && *number == 443) || (scheme == "http" && *number == 80)) port = {};
  }
  std::string origin;
  origin.append(scheme).append("://").append(host).append(port.empty() ? "" : ":").append(port);
  return origin;
}

// Takes a Host value apart: the name or address, and whether what follows it is a usable port.
std::optional<std::string_view> HostName(std::string_view host) {
  std::string_view name;
  std::string_view rest;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
  } else {
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!rest.empty() && (rest.front() != ':' || !PortOf(rest.substr(1)))) return std::nullopt;
  return name;
}

}  // namespace

OriginPolicy OriginPolicy::Parse(std::string_view list) {
  OriginPolicy policy;
  const std::string_view all = Trim(list);
  if (all.empty() || all == "*") return policy;
  std::size_t at = 0;
  while (at <= all.size()) {
    const std::size_t comma = std::min(all.find(',', at), all.size());
    const std::string_view entry = Trim(all.substr(at, comma - at));
    at = comma + 1;
    if (entry.empty()) continue;  // "a, b," is still two origins
    if (entry == "*") {
      throw OriginPolicyError("ALLOWED_ORIGINS: \"*\" lets every origin call; it stands alone");
    }
    const std::optional<std::string> origin = NormalOrigin(entry);
    if (!origin) {
      throw OriginPolicyError("ALLOWED_ORIGINS: \"" + EscapeForLog(entry) +
                              "\" is not an origin (scheme://host or scheme://host:port, no "
                              "path, e.g. https://app.example.com)");
    }
    if (std::find(policy.origins_.begin(), policy.origins_.end(), *origin) ==
        policy.origins_.end()) {
      policy.origins_.push_back(*origin);
    }
  }
  return policy;
}

const std::string* OriginPolicy::Listed(std::string_view origin) const {
  for (const std::string& listed : origins_) {
    if (origin == listed) return &listed;
  }
  return nullptr;
}

std::optional<std::string> NormalOriginOf(std::string_view text) { return NormalOrigin(text); }

bool SentByAnotherSite(const RequestFacts& facts) {
  if (facts.origin || !facts.sec_fetch_site) return false;
  return EqualsIgnoringCase(*facts.sec_fetch_site, "cross-site") ||
         EqualsIgnoringCase(*facts.sec_fetch_site, "same-site");
}

bool HostNamesThisMachine(std::string_view host, const boost::asio::ip::address& local) {
  const std::optional<std::string_view> name = HostName(host);
  if (!name) return false;
  if (EqualsIgnoringCase(*name, "localhost")) return true;
  boost::system::error_code error;
  const ip::address address = PlainAddress(ip::make_address(std::string(*name), error));
  if (error) return false;
  return address.is_loopback() || (!local.is_unspecified() && address == PlainAddress(local));
}

void AppendCorsHeaders(std::string& reply, const OriginVerdict& verdict) {
  if (!verdict.vary) {
    reply.append(kEveryOriginCorsHeaders);
    return;
  }
  if (!verdict.allow_origin.empty()) {
    reply.append("Access-Control-Allow-Origin: ").append(verdict.allow_origin).append("\r\n");
  }
  reply.append(
      "Vary: Origin\r\n"
      "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
      "Access-Control-Allow-Headers: *\r\n");
}

}  // namespace vyk
