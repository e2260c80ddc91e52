#include "service/access/consent.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "service/access/site_name.h"
#include "service/form/form.h"
#include "service/util/ip_address.h"
#include "service/util/json_string.h"

namespace vyk {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kJson = "application/json";

// The first value of `name` in `form`, or nullopt.
std::optional<std::string_view> FieldOf(const Form& form, std::string_view name) {
  for (const FormField& field : form) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace

void Consent::Listen(const std::vector<ip::tcp::endpoint>& endpoints) {
  own_origins_.clear();
  const auto add = [this](const std::string& origin) {
    if (std::find(own_origins_.begin(), own_origins_.end(), origin) == own_origins_.end()) {
      own_origins_.push_back(origin);
    }
  };
  const auto listens = [&endpoints](const ip::address& loopback, std::uint16_t port) {
    return std::any_of(endpoints.begin(), endpoints.end(), [&](const ip::tcp::endpoint& e) {
      const ip::address address = PlainAddress(e.address());
      return e.port() == port && (address == loopback || (address.is_unspecified() &&
                                                          address.is_v4() == loopback.is_v4()));
    });
  };
  for (const ip::tcp::endpoint& endpoint : endpoints) {
    const ip::address address = PlainAddress(endpoint.address());
    const std::string port = ":" + std::to_string(endpoint.port());
    // Listening on every address of a family takes in its loopback address, which a browser on
    // this machine reaches the service at.
    const ip::address shown = !address.is_unspecified() ? address
                              : address.is_v4()         ? ip::address(ip::address_v4::loopback())
                                                        : ip::address(ip::address_v6::loopback());
    add("http://" + AddressText(shown) + port);
    if (listens(ip::address_v4::loopback(), endpoint.port()) &&
        listens(ip::address_v6::loopback(), endpoint.port())) {
      add("http://localhost" + port);
    }
  }
  console_url_ = own_origins_.empty() ? std::string() : own_origins_.front() + "/console";
  IgnoreOwnDecisions();
}

void Consent::Ask(OriginDecisions& decisions) {
  decisions_ = &decisions;
  if (decisions.forgotten() > 0) {
    console_.Err("vyk-server: warning: " + decisions.path() + " holds more than " +
                 std::to_string(OriginDecisions::kMaxDecisions) + " decisions; the oldest " +
                 std::to_string(decisions.forgotten()) + " are forgotten");
  }
  IgnoreOwnDecisions();
}

void Consent::IgnoreOwnDecisions() {
  if (decisions_ == nullptr) return;
  for (const std::string& origin : own_origins_) {
    if (!decisions_->Find(origin)) continue;
    decisions_->Ignore(origin);
    console_.Err("vyk-server: warning: " + decisions_->path() + " decides on " + origin +
                 ", the service's own origin, which is always allowed; the line is ignored");
  }
}

bool Consent::IsOwnOrigin(std::string_view origin) const {
  return std::find(own_origins_.begin(), own_origins_.end(), origin) != own_origins_.end();
}

void Consent::NotePending(std::string_view origin) {
  switch (decisions_->NotePending(origin, Clock::now())) {
    case OriginDecisions::Pending::kNew:
      pending_limit_said_ = false;
      console_.Err("vyk-server: " + EscapeForLog(origin) +
                   " asks to use the card reader; allow or deny it at " + console_url_);
      break;
    case OriginDecisions::Pending::kFull:
    case OriginDecisions::Pending::kTooFast:
      if (!pending_limit_said_) {
        pending_limit_said_ = true;
        console_.Err("vyk-server: more new sites ask than the console lists (at most " +
                     std::to_string(OriginDecisions::kMaxNewPendingPerMinute) + " new a minute, " +
                     std::to_string(OriginDecisions::kMaxPending) +
                     " waiting): " + EscapeForLog(origin) +
                     " and the next ones are refused without asking for now; the sites that "
                     "asked before wait at " +
                     console_url_);
      }
      break;
    case OriginDecisions::Pending::kAlready:
    case OriginDecisions::Pending::kReplaced:  // the list shows it in its site's place
      break;
  }
}

std::string Consent::RefusalText(const RequestFacts& header, const OriginVerdict& verdict) const {
  switch (verdict.kind) {
    case OriginVerdict::Kind::kRefusedHost:
      return HostRefusalText(header);
    case OriginVerdict::Kind::kRefusedCrossSite:
      return "no Origin, and Sec-Fetch-Site \"" + EscapeForLog(header.sec_fetch_site.value_or("")) +
             "\" says another site sent it";
    default:
      break;
  }
  const std::string named = "origin \"" + EscapeForLog(header.origin.value_or("")) + "\"";
  if (!asking()) return named + " is not in ALLOWED_ORIGINS";
  if (decisions_->Find(*header.origin)) return named + " is denied (" + console_url_ + ")";
  return named + " is not allowed yet (" + console_url_ + ")";
}

Consent::Repeat Consent::NoteRefusal(std::string_view named_only, Clock::time_point now,
                                     std::string_view verb) {
  constexpr auto kQuiet = std::chrono::minutes(1);
  const std::string named = std::string(named_only) + " " + std::string(verb);
  auto found = repeats_.find(named);
  if (found == repeats_.end()) {
    if (repeats_.size() >= kMaxRepeatKeys) {
      for (auto at = repeats_.begin(); at != repeats_.end();) {
        at = now - at->second.last >= kQuiet ? repeats_.erase(at) : std::next(at);
      }
    }
    // The one count of everything beyond the keys counted apart.
    const std::string key =
        repeats_.size() < kMaxRepeatKeys ? named : "other requests " + std::string(verb);
    found = repeats_.try_emplace(key, Repeated{now, now, 0}).first;
  }
  Repeated& repeated = found->second;
  if (now - repeated.last >= kQuiet) repeated = {now, now, 0};
  repeated.last = now;
  ++repeated.count;
  if (repeated.count <= kLoggedRepeats) return {};
  std::uint64_t tenfold = 10;
  while (tenfold < repeated.count) tenfold *= 10;
  if (tenfold != repeated.count) return {false, {}};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - repeated.since);
  return {false, "vyk-server: " + found->first + " " + std::to_string(repeated.count) +
                     " times in " + std::to_string(seconds.count()) +
                     " s (repeats are counted, not logged one by one)"};
}

ConsoleAnswer Consent::Decide(std::string_view body, AccessScope limit) {
  const Form form = DecodeUrlEncoded(body);
  const std::optional<std::string_view> origin_text = FieldOf(form, "origin");
  const std::optional<std::string_view> decision_text = FieldOf(form, "decision");
  const std::optional<std::string> origin =
      origin_text ? NormalOriginOf(*origin_text) : std::nullopt;
  if (!origin || *origin == "null" || !decision_text) {
    return {400, {}, {}, false, "no origin or no decision"};
  }
  if (IsOwnOrigin(*origin)) return {400, {}, {}, false, "the service's own origin"};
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
  // A question that asked for reading only is answered with reading only at most.
  if (decision == OriginDecision::kAllow && limit == AccessScope::kRead) {
    decision = OriginDecision::kAllowRead;
  }
  const std::string named = EscapeForLog(*origin);
  OriginDecisions::Decided decided;
  try {
    decided = decisions_->Decide(*origin, decision);
  } catch (const OriginsFileError& e) {
    console_.Err("vyk-server: " + named +
                 " is not allowed: the decision cannot be saved: " + EscapeForLog(e.what()));
    std::string json = "{\"error\":\"not saved\",\"saved\":false,\"message\":";
    AppendJsonString(json, std::string("not allowed: the decision cannot be saved: ") + e.what());
    json += '}';
    return {500, kJson, std::move(json), false, "not saved"};
  }
  const std::vector<std::string>& forgotten = decided.forgotten;
  console_.Err("vyk-server: " + named + " " +
               (!decision                                 ? "forgotten"
                : *decision == OriginDecision::kAllow     ? "allowed"
                : *decision == OriginDecision::kAllowRead ? "allowed to read cards only"
                                                          : "denied") +
               " at the console");
  for (const std::string& old : forgotten) {
    console_.Err("vyk-server: " + EscapeForLog(old) + " forgotten: at most " +
                 std::to_string(OriginDecisions::kMaxDecisions) +
                 " decisions are kept, and it was the oldest");
  }
  std::string note =
      EscapeForLog(*decision_text) + (scope ? "-" + EscapeForLog(*scope) : "") + " " + named;
  if (!decided.not_saved.empty()) {
    // Fails closed: the site is refused from now on, and the person hears that a restart would
    // bring the saved decision back.
    console_.Err(
        "vyk-server: warning: the decision on " + named +
        " holds until the service stops, but it is not saved: " + EscapeForLog(decided.not_saved));
    std::string json = ListJson();
    json.pop_back();
    json += ",\"saved\":false,\"message\":";
    AppendJsonString(json,
                     "in effect until the service stops, but not saved: " + decided.not_saved);
    json += '}';
    return {200, kJson, std::move(json), false, note + " not-saved"};
  }
  return {200, kJson, ListJson(), false, note};
}

std::string Consent::ListJson() const {
  std::string json = "{\"origins\":[";
  bool first = true;
  // One site: its origin and state, and for a site that may call its scope, "read" (read cards
  // only) or "change" (read and change them).
  struct Entry {
    std::string_view origin;
    std::string_view state;
    std::string_view scope;
  };
  const auto add = [&json, &first](const Entry& entry) {
    json += first ? "{\"origin\":" : ",{\"origin\":";
    AppendJsonString(json, entry.origin);
    // The name the person knows the site by, which the pages show first (site_name.h).
    json += ",\"site\":";
    AppendJsonString(json, SiteOfOrigin(entry.origin));
    json += ",\"state\":";
    AppendJsonString(json, entry.state);
    if (!entry.scope.empty()) {
      json += ",\"scope\":";
      AppendJsonString(json, entry.scope);
    }
    json += '}';
    first = false;
  };
  for (const std::string& origin : policy_.origins()) add({origin, "listed", "change"});
  if (decisions_ != nullptr) {
    decisions_->ExpirePending(Clock::now());
    for (const std::string& origin : decisions_->pending()) add({origin, "pending", {}});
    for (const auto& [origin, record] : decisions_->decided()) {
      if (record.decision == OriginDecision::kDeny) {
        add({origin, "denied", {}});
      } else {
        add({origin, "allowed", record.decision == OriginDecision::kAllowRead ? "read" : "change"});
      }
    }
  }
  json += "]}";
  return json;
}

}  // namespace vyk
