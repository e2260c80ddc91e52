#include "service/http/admission.h"

#include <algorithm>
#include <optional>

#include "service/util/console.h"

namespace vyk {
namespace {

using Kind = OriginVerdict::Kind;
using State = SiteStanding::State;

bool Lists(const OriginPolicy& policy, std::string_view origin) {
  const std::vector<std::string>& origins = policy.origins();
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// The refusal's access-line note: what the client sent that refused it.
std::string NoteOf(const RequestHeader& header, Kind kind) {
  switch (kind) {
    case Kind::kRefusedHost:
      return "host=\"" + EscapeForLog(header.host.value_or("")) + "\"";
    case Kind::kRefusedCrossSite:
      return "sec-fetch-site=\"" + EscapeForLog(header.sec_fetch_site.value_or("")) + "\"";
    default:
      return "origin=\"" + EscapeForLog(header.origin.value_or("")) + "\"";
  }
}

AdmissionVerdict Refusal(const RequestHeader& header, Kind kind, std::string reason) {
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

AdmissionVerdict Admission::Judge(const RequestHeader& header,
                                  const boost::asio::ip::address& local) {
  AdmissionVerdict verdict;
  if (consent_ != nullptr && consent_->judging()) {
    verdict.origin = consent_->Judge(header, local);
  } else if (!policy_.EveryOrigin()) {
    verdict.origin = policy_.Judge(header, local);
  } else {
    return verdict;
  }
  if (verdict.allowed()) {
    verdict.scope = ScopeOf(header);
    return verdict;
  }
  const Kind kind = verdict.origin.kind;
  if (consent_ != nullptr)
    return Refusal(header, kind, consent_->RefusalText(header, verdict.origin));
  const std::string named =
      kind == Kind::kRefusedHost
          ? "Host \"" + EscapeForLog(header.host.value_or("")) + "\" does not name this machine"
          : "origin \"" + EscapeForLog(header.origin.value_or("")) + "\" is not in ALLOWED_ORIGINS";
  return Refusal(header, kind, named);
}

AdmissionVerdict Admission::JudgeAccess(const RequestHeader& header,
                                        const boost::asio::ip::address& local) const {
  if (header.host && !HostNamesThisMachine(*header.host, local)) {
    return Refusal(header, Kind::kRefusedHost,
                   "Host \"" + EscapeForLog(*header.host) + "\" does not name this machine");
  }
  // Only a page can ask where it stands, and only a real origin can ever be allowed.
  if (!header.origin || *header.origin == "null" ||
      NormalOriginOf(*header.origin) != *header.origin) {
    return Refusal(header, Kind::kRefusedOrigin,
                   header.origin
                       ? "origin \"" + EscapeForLog(*header.origin) + "\" cannot be allowed"
                       : "no Origin: only a web page asks for access");
  }
  AdmissionVerdict verdict;
  verdict.origin = {Kind::kAllowed, *header.origin, true};
  return verdict;
}

AdmissionVerdict Admission::JudgeConsoleRead(const RequestHeader& header,
                                             const boost::asio::ip::address& local) const {
  if (header.host && !HostNamesThisMachine(*header.host, local)) {
    return Refusal(header, Kind::kRefusedHost,
                   "Host \"" + EscapeForLog(*header.host) + "\" does not name this machine");
  }
  // Another site's page may neither read the console's answers nor load them as a script.
  if (header.origin && (consent_ == nullptr || !consent_->IsOwnOrigin(*header.origin))) {
    return Refusal(header, Kind::kRefusedOrigin,
                   "origin \"" + EscapeForLog(*header.origin) + "\" is not the console's");
  }
  if (SentByAnotherSite(header)) {
    return Refusal(header, Kind::kRefusedCrossSite, "another site's page asked for the console");
  }
  AdmissionVerdict verdict;
  verdict.origin = {Kind::kAllowed, {}, false};
  return verdict;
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

AccessScope Admission::ScopeOf(const RequestHeader& header) const {
  // Programs on this machine send no Origin; the console and listed sites read and change.
  if (!header.origin || consent_ == nullptr || !consent_->asking()) return AccessScope::kChange;
  // The common case costs one look-up: only a site allowed to read may be held to it.
  if (consent_->decisions()->Find(*header.origin) != OriginDecision::kAllowRead) {
    return AccessScope::kChange;
  }
  return StandingOf(*header.origin).scope;
}

}  // namespace vyk
