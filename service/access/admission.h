// Who may call, in one place: Decide, the verdict on a request from its facts (Origin, Host,
// Sec-Fetch-Site, the peer's address and what it calls), with what an admitted caller may do
// (read cards only, or read and change them) and, for a refused one, why in words for the
// console. It answers for commands, card events and /access from the origin policy
// (ALLOWED_ORIGINS) and the person's decisions (consent.h), and for the console's own routes.
// Decide changes nothing: what a verdict leads to (a pending site, a counted refusal, a site's
// activity) are calls of their own.
#ifndef VYK_SERVICE_ACCESS_ADMISSION_H_
#define VYK_SERVICE_ACCESS_ADMISSION_H_

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

#include "service/access/access_scope.h"
#include "service/access/consent.h"
#include "service/access/origin_policy.h"

namespace vyk {

// "read" or "change".
std::string_view ScopeName(AccessScope scope);

// What the service calls: a command, a card event stream or a preflight (its kind unknown until
// its form is read: the verdict's scope says what it may run), /access, or one of the console's
// routes: an answer it reads (a ticket, the activity, the reader's state), its list of sites, its
// page and files, or a decision posted to it.
enum class CallKind {
  kReader,
  kAccess,
  kConsoleRead,
  kConsoleList,
  kConsolePage,
  kConsoleDecision
};

struct AdmissionVerdict {
  // Whether requests of this kind are judged at all: with every origin allowed and no asking, a
  // reader call is not (its replies say "Access-Control-Allow-Origin: *").
  bool judged = true;
  // A reader call or an /access from a site without a decision, which waits as pending in ask
  // mode once noted (Consent::NotePending).
  bool new_site = false;
  // Allowed or refused, and the Access-Control headers of an allowed request's replies.
  OriginVerdict origin;
  // What an allowed caller may run.
  AccessScope scope = AccessScope::kChange;
  // Of a refused request: why, for its console line, and what ends its access line.
  std::string reason;
  std::string note;

  bool allowed() const { return origin.allowed(); }
  bool Admits(CommandKind kind) const {
    return allowed() && (kind == CommandKind::kRead || scope == AccessScope::kChange);
  }
};

// Where a site stands, as /access tells its page.
struct SiteStanding {
  enum class State { kPending, kAllowed, kDenied, kListed, kRefused };
  State state = State::kRefused;
  AccessScope scope = AccessScope::kChange;  // of an allowed or listed site

  bool MayCall() const { return state == State::kAllowed || state == State::kListed; }
};

// "pending", "allowed", "denied", "listed" or "refused".
std::string_view StateName(SiteStanding::State state);

class Admission {
 public:
  // Either may be changed later (a decision, a pending site); both must outlive this.
  Admission(const OriginPolicy& policy, const Consent* consent)
      : policy_(policy), consent_(consent) {}

  // Whether requests need a verdict at all: with every origin allowed and no asking, none.
  bool judging() const;

  // The verdict on a request of `kind` with `facts`. /access takes a real origin (not "null")
  // only, from a page reaching this machine by a name of its own; the console's routes answer
  // peers on this machine only, its answers and list the service's own pages and programs on
  // this machine, never another site's page; a decision comes from the console page alone.
  AdmissionVerdict Decide(const RequestFacts& facts, CallKind kind) const;

  // Where `origin` (in its normal form) stands now.
  SiteStanding StandingOf(std::string_view origin) const;

 private:
  AdmissionVerdict DecideReader(const RequestFacts& facts, bool host_ok) const;
  AdmissionVerdict DecideAccess(const RequestFacts& facts, bool host_ok) const;
  AdmissionVerdict DecideConsole(const RequestFacts& facts, CallKind kind, bool host_ok) const;
  // Whether `origin`, named by a request that may otherwise call, waits for a decision.
  bool IsNewSite(std::string_view origin) const;
  AccessScope ScopeOf(const RequestFacts& facts) const;

  const OriginPolicy& policy_;
  const Consent* consent_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_ADMISSION_H_
