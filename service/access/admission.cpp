#include "service/access/admission.h"

#include <algorithm>
#include <optional>

#include "service/util/console.h"
#include "service/util/ip_address.h"

namespace vyk {
namespace {

using Kind = OriginVerdict::Kind;
using State = SiteStanding::State;

bool Lists(const OriginPolicy& policy, std::string_view origin) {
  return policy.Listed(origin) != nullptr;
}

// The refusal's access-line note: what the client sent that refused it.
std::string NoteOf(const RequestFacts& header, Kind kind) {
  switch (kind) {
    case Kind::kRefusedHost:
      return "host=\"" + EscapeForLog(header.host.value_or("")) + "\"";
    case Kind::kRefusedCrossSite:
      return "sec-fetch-site=\"" + EscapeForLog(header.sec_fetch_site.value_or("")) + "\"";
    case Kind::kRefusedPeer:
      return "peer not on this machine";
    default:
      return "origin=\"" + EscapeForLog(header.origin.value_or("")) + "\"";
  }
}

AdmissionVerdict Refusal(const RequestFacts& header, Kind kind, std::string reason) {
  AdmissionVerdict verdict;
  verdict.origin = {kind, {}, false};
  verdict.reason = std::move(reason);
  verdict.note = NoteOf(header, kind);
  return verdict;
}

}  // namespace

std::string_view ScopeName(AccessScope scope) {
  return scope == AccessScope::kRead ? "read" : "change";
}

std::string_view StateName(State state) {
  switch (state) {
    case State::kPending:
      return "pending";
    case State::kAllowed:
      return "allowed";
    case State::kDenied:
      return "denied";
    case State::kListed:
      return "listed";
    case State::kRefused:
      break;
  }
  return "refused";
}

bool Admission::judging() const {
  return consent_ != nullptr ? consent_->judging() : !policy_.EveryOrigin();
}

AdmissionVerdict Admission::Decide(const RequestFacts& facts, CallKind kind) const {
  // The one Host check: a browser always sends a Host, and a page's name pointed at this machine
  // names another. Only a decision must come with one.
  const bool host_ok = facts.host ? HostNamesThisMachine(*facts.host, facts.local)
                                  : kind != CallKind::kConsoleDecision;
  switch (kind) {
    case CallKind::kReader:
      return DecideReader(facts, host_ok);
    case CallKind::kAccess:
      return DecideAccess(facts, host_ok);
    case CallKind::kConsoleRead:
    case CallKind::kConsoleList:
    case CallKind::kConsolePage:
    case CallKind::kConsoleDecision:
      break;
  }
  return DecideConsole(facts, kind, host_ok);
}

AdmissionVerdict Admission::DecideReader(const RequestFacts& facts, bool host_ok) const {
  AdmissionVerdict verdict;
  if (!judging()) {
    verdict.judged = false;
    return verdict;
  }
  const auto allow = [&verdict](std::string_view text) {
    verdict.origin = {Kind::kAllowed, text, true};
  };
  if (!host_ok) {
    verdict.origin = {Kind::kRefusedHost, {}, false};
  } else if (SentByAnotherSite(facts)) {
    verdict.origin = {Kind::kRefusedCrossSite, {}, false};
  } else if (!facts.origin) {
    // Without an Origin the client is no page: curl, a native program.
    allow({});
  } else if (const std::string* listed = policy_.Listed(*facts.origin)) {
    allow(*listed);
  } else if (consent_ != nullptr &&
             (consent_->IsOwnOrigin(*facts.origin) ||
              (consent_->asking() && consent_->decisions()->Allowed(*facts.origin) != nullptr))) {
    // An allowed origin's text is the header's: the reply keeps a copy.
    allow(*facts.origin);
  } else {
    verdict.origin = {Kind::kRefusedOrigin, {}, false};
    verdict.new_site = IsNewSite(*facts.origin);
  }
  if (verdict.allowed()) {
    verdict.scope = ScopeOf(facts);
    return verdict;
  }
  const Kind refused = verdict.origin.kind;
  const bool new_site = verdict.new_site;
  if (consent_ != nullptr) {
    verdict = Refusal(facts, refused, consent_->RefusalText(facts, verdict.origin));
  } else {
    verdict = Refusal(facts, refused,
                      refused == Kind::kRefusedHost
                          ? HostRefusalText(facts)
                          : "origin \"" + EscapeForLog(facts.origin.value_or("")) +
                                "\" is not in ALLOWED_ORIGINS");
  }
  verdict.new_site = new_site;
  return verdict;
}

AdmissionVerdict Admission::DecideAccess(const RequestFacts& facts, bool host_ok) const {
  if (!host_ok) {
    return Refusal(facts, Kind::kRefusedHost, HostRefusalText(facts));
  }
  // Only a page can ask where it stands, and only a real origin can ever be allowed.
  if (!facts.origin || *facts.origin == "null" || NormalOriginOf(*facts.origin) != *facts.origin) {
    return Refusal(facts, Kind::kRefusedOrigin,
                   facts.origin ? "origin \"" + EscapeForLog(*facts.origin) + "\" cannot be allowed"
                                : "no Origin: only a web page asks for access");
  }
  AdmissionVerdict verdict;
  verdict.origin = {Kind::kAllowed, *facts.origin, true};
  verdict.new_site = policy_.Listed(*facts.origin) == nullptr && IsNewSite(*facts.origin);
  return verdict;
}

AdmissionVerdict Admission::DecideConsole(const RequestFacts& facts, CallKind kind,
                                          bool host_ok) const {
  if (!PlainAddress(facts.peer).is_loopback()) {
    return Refusal(facts, Kind::kRefusedPeer,
                   "the console answers this machine only, and the request came from another "
                   "address");
  }
  if (!host_ok) {
    return Refusal(facts, Kind::kRefusedHost, HostRefusalText(facts));
  }
  const bool own = facts.origin && consent_ != nullptr && consent_->IsOwnOrigin(*facts.origin);
  // A decision comes from the console page alone; another site's page may neither read the
  // console's answers nor load them as a script.
  if (kind == CallKind::kConsoleDecision ? !own
                                         : kind != CallKind::kConsolePage && facts.origin && !own) {
    return Refusal(
        facts, Kind::kRefusedOrigin,
        "origin \"" + EscapeForLog(facts.origin.value_or("")) + "\" is not the console's");
  }
  if ((kind == CallKind::kConsoleRead || kind == CallKind::kConsoleList) &&
      SentByAnotherSite(facts)) {
    AdmissionVerdict verdict =
        Refusal(facts, Kind::kRefusedCrossSite, "another site's page asked for the console");
    if (kind == CallKind::kConsoleList) verdict.note = "cross-site";
    return verdict;
  }
  AdmissionVerdict verdict;
  verdict.origin = {Kind::kAllowed, {}, false};
  return verdict;
}

bool Admission::IsNewSite(std::string_view origin) const {
  // Only a real origin can wait for a decision; "null" (sandboxed frames, files) never does.
  return consent_ != nullptr && consent_->asking() && !consent_->IsOwnOrigin(origin) &&
         !consent_->decisions()->Find(origin) && origin != "null" &&
         NormalOriginOf(origin) == origin;
}

SiteStanding Admission::StandingOf(std::string_view origin) const {
  const bool asking = consent_ != nullptr && consent_->asking();
  if ((consent_ != nullptr && consent_->IsOwnOrigin(origin)) || Lists(policy_, origin) ||
      (policy_.EveryOrigin() && !asking)) {
    return {State::kListed, AccessScope::kChange};
  }
  if (!asking) return {};
  const OriginDecisions& decisions = *consent_->decisions();
  if (const std::optional<OriginDecision> decision = decisions.Find(origin)) {
    switch (*decision) {
      case OriginDecision::kAllow:
        return {State::kAllowed, AccessScope::kChange};
      case OriginDecision::kAllowRead:
        return {State::kAllowed, AccessScope::kRead};
      case OriginDecision::kDeny:
        return {State::kDenied};
    }
  }
  const std::deque<std::string>& pending = decisions.pending();
  if (std::find(pending.begin(), pending.end(), origin) != pending.end()) return {State::kPending};
  return {};
}

AccessScope Admission::ScopeOf(const RequestFacts& header) const {
  // Programs on this machine send no Origin; the console and listed sites read and change.
  if (!header.origin || consent_ == nullptr || !consent_->asking()) return AccessScope::kChange;
  return StandingOf(*header.origin).scope;
}

}  // namespace vyk
