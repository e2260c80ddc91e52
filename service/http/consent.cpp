#include "service/http/consent.h"

#include <boost/beast/core/string.hpp>
#include <optional>

#include "service/form/form.h"

namespace vyk {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kJson = "application/json";

// The same address whether a dual-stack socket shows it as IPv6 or not.
ip::address Plain(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

// The brackets keep the colons of an IPv6 address apart from the one before the port, as in
// "[::1]:8080".
std::string HostText(const ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// The first value of `name` in `form`, or nullopt.
std::optional<std::string_view> FieldOf(const Form& form, std::string_view name) {
  for (const FormField& field : form) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace

void Consent::Listen(const ip::address& address, std::uint16_t port) {
  address_ = Plain(address);
  port_ = port;
  // The loopback address a browser on this machine reaches the service at.
  const ip::address shown =
      address_.is_unspecified() ? ip::address(ip::address_v4::loopback()) : address_;
  console_url_ = "http://" + HostText(shown) + ":" + std::to_string(port) + "/console";
}

// Compares whole texts: the scheme must be http and the port must be spelled out. An unspecified
// listening address is left out because it names no particular host; the three loopback names
// still count.
bool Consent::IsOwnOrigin(std::string_view origin) const {
  const std::string port = ":" + std::to_string(port_);
  for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (origin == "http://" + std::string(host) + port) return true;
  }
  return !address_.is_unspecified() && origin == "http://" + HostText(address_) + port;
}

OriginVerdict Consent::Judge(const RequestHeader& header, const ip::address& local) {
  OriginVerdict verdict = policy_.Judge(header, local);
  if (!asking() && policy_.EveryOrigin()) return verdict;
  if (asking() && policy_.EveryOrigin()) {
    // Ask mode with nothing listed: the policy let everything through, so check as a list does.
    if (header.host && !HostNamesThisMachine(*header.host, local)) {
      return {OriginVerdict::Kind::kRefusedHost, {}, false};
    }
    if (SentByAnotherSite(header)) return {OriginVerdict::Kind::kRefusedCrossSite, {}, false};
    // An Origin header is refused provisionally here, so that the steps below can still let it in
    // as the service's own or as one already allowed.
    verdict = header.origin ? OriginVerdict{OriginVerdict::Kind::kRefusedOrigin, {}, false}
                            : OriginVerdict{OriginVerdict::Kind::kAllowed, {}, true};
  }
  // Only a refused origin can be overturned below; a wrong host or a cross-site request stays
  // refused. This kind also implies that header.origin is set, which the next line depends on.
  if (verdict.kind != OriginVerdict::Kind::kRefusedOrigin) return verdict;
  const std::string_view origin = *header.origin;
  const auto allow = [](std::string_view text) {
    return OriginVerdict{OriginVerdict::Kind::kAllowed, text, true};
  };
  // Comes before the asking() test, so the service's own pages get through in list mode too,
  // without being listed.
  if (IsOwnOrigin(origin)) return allow(origin);
  if (!asking()) return verdict;
  if (decisions_->Allowed(origin) != nullptr) return allow(origin);
  // Only a real origin can wait for a decision; "null" (sandboxed frames, files) never does.
  if (!decisions_->Find(origin) && origin != "null" && NormalOriginOf(origin) == origin &&
      decisions_->NotePending(origin)) {
    // Printed only when NotePending returns true. It is the last test, so an origin that is
    // already decided or not in normal form is never noted. The request itself is still refused.
    console_.Err("vyk-server: " + EscapeForLog(origin) +
                 " asks to use the card reader; allow or deny it at " + console_url_);
  }
  return verdict;
}

std::string Consent::RefusalText(const RequestHeader& header, const OriginVerdict& verdict) const {
  switch (verdict.kind) {
    case OriginVerdict::Kind::kRefusedHost:
      return "Host \"" + EscapeForLog(header.host.value_or("")) + "\" does not name this machine";
    case OriginVerdict::Kind::kRefusedCrossSite:
      return "no Origin, and Sec-Fetch-Site \"" + EscapeForLog(header.sec_fetch_site.value_or("")) +
             "\" says another site sent it";
    default:
      break;
  }
  const std::string named = "origin \"" + EscapeForLog(header.origin.value_or("")) + "\"";
  if (!asking()) return named + " is not in ALLOWED_ORIGINS";
  // An allowed origin does not get this far, so any decision found here is a denial.
  if (decisions_->Find(*header.origin)) return named + " is denied (" + console_url_ + ")";
  return named + " is not allowed yet (" + console_url_ + ")";
}

bool Consent::IsConsoleTarget(std::string_view target) {
  // Without a "?" find gives npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  // The files are those built into the program (service/http/CMakeLists.txt).
  return IsDecisionTarget(path) || !FindConsolePageFile(path).bytes.empty();
}

ConsoleAnswer Consent::Refused(std::string note) const {
  return {403, {}, {}, false, std::move(note)};
}

// Expects a target that IsConsoleTarget accepted: the file lookup at the end has no branch for an
// unknown path. A missing Host is tolerated here, unlike in RefuseDecision.
ConsoleAnswer Consent::Answer(const RequestHeader& header, const ip::address& local) const {
  if (header.host && !HostNamesThisMachine(*header.host, local)) {
    return Refused("host=\"" + EscapeForLog(*header.host) + "\"");
  }
  const std::string_view path = header.target.substr(0, header.target.find('?'));
  const bool get = header.method == boost::beast::http::verb::get;
  if (IsDecisionTarget(path)) {
    if (!get) return {405, {}, {}, false, {}};
    // Another site's page may neither read the list nor have it loaded as a script.
    if (header.origin && !IsOwnOrigin(*header.origin)) {
      return Refused("origin=\"" + EscapeForLog(*header.origin) + "\"");
    }
    if (SentByAnotherSite(header)) return Refused("cross-site");
    return {200, kJson, ListJson(), false, {}};
  }
  if (!get) return {405, {}, {}, false, {}};
  const ConsolePageFile file = FindConsolePageFile(path);
  return {200, file.content_type, std::string(file.bytes), true, {}};
}

std::optional<ConsoleAnswer> Consent::RefuseDecision(const RequestHeader& header,
                                                     const ip::address& local) const {
  // Stricter than Answer because a decision changes state: both Host and Origin must be present,
  // and the Origin must be the service's own.
  if (!header.host || !HostNamesThisMachine(*header.host, local)) {
    return Refused("host=\"" + EscapeForLog(header.host.value_or("")) + "\"");
  }
  if (!header.origin || !IsOwnOrigin(*header.origin)) {
    return Refused("origin=\"" + EscapeForLog(header.origin.value_or("")) + "\"");
  }
  // MediaTypeOf cuts off parameters, so a trailing "; charset=UTF-8" does not matter.
  if (!header.content_type || !boost::beast::iequals(MediaTypeOf(*header.content_type),
                                                     "application/x-www-form-urlencoded")) {
    return ConsoleAnswer{400, {}, {}, false, "not a URL-encoded form"};
  }
  // Decide uses decisions_ without a check of its own, so this test has to come before it.
  if (!asking()) return ConsoleAnswer{409, {}, {}, false, "ASK_NEW_ORIGINS is not yes"};
  return std::nullopt;
}

ConsoleAnswer Consent::Decide(std::string_view body) {
  const Form form = DecodeUrlEncoded(body);
  const std::optional<std::string_view> origin_text = FieldOf(form, "origin");
  const std::optional<std::string_view> decision_text = FieldOf(form, "decision");
  const std::optional<std::string> origin =
      origin_text ? NormalOriginOf(*origin_text) : std::nullopt;
  if (!origin || *origin == "null" || !decision_text) {
    return {400, {}, {}, false, "no origin or no decision"};
  }
  std::optional<OriginDecision> decision;
  const std::optional<std::string_view> scope = FieldOf(form, "scope");
  if (scope && *scope != "read" && *scope != "change") {
    return {400, {}, {}, false, "scope is not read or change"};
  }
  if (*decision_text == "allow") {
    decision = scope == "read" ? OriginDecision::kAllowRead : OriginDecision::kAllow;
  } else if (*decision_text == "deny") {
    decision = OriginDecision::kDeny;
  } else if (*decision_text != "forget") {
    return {400, {}, {}, false, "decision is not allow, deny or forget"};
  }
  try {
    decisions_->Decide(*origin, decision);
  } catch (const OriginsFileError& e) {
    console_.Err(std::string("vyk-server: the decision on ") + *origin + " is lost: " + e.what());
    return {500, {}, {}, false, {}};
  }
  console_.Err("vyk-server: " + *origin + " " +
               (!decision                                 ? "forgotten"
                : *decision == OriginDecision::kAllow     ? "allowed"
                : *decision == OriginDecision::kAllowRead ? "allowed to read cards only"
                                                          : "denied") +
               " at the console");
  return {200, kJson, ListJson(), false,
          std::string(*decision_text) + (scope ? "-" + std::string(*scope) : "") + " " + *origin};
}

std::string Consent::ListJson() const {
  std::string json = "{\"origins\":[";
  bool first = true;
  // Origins are kept in their normal form, whose bytes need no JSON escape.
  // `fields` follow the origin: its state, and for a site that may call its scope, "read" (read
  // cards only) or "change" (read and change them).
  const auto add = [&json, &first](std::string_view origin, std::string_view fields) {
    AppendAll(json, {first ? "" : ",", "{\"origin\":\"", origin, "\",", fields, "}"});
    first = false;
  };
  for (const std::string& origin : policy_.origins()) {
    add(origin, R"("state":"listed","scope":"change")");
  }
  if (decisions_ != nullptr) {
    for (const std::string& origin : decisions_->pending()) add(origin, R"("state":"pending")");
    for (const auto& [origin, decision] : decisions_->decided()) {
      add(origin, decision == OriginDecision::kAllow       ? R"("state":"allowed","scope":"change")"
                  : decision == OriginDecision::kAllowRead ? R"("state":"allowed","scope":"read")"
                                                           : R"("state":"denied")");
    }
  }
  json += "]}";
  return json;
}

}  // namespace vyk
