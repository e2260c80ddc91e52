// Who may call, in one place: the verdict on a request from its Origin, Host and Sec-Fetch-Site,
// with what an admitted caller may do (read cards only, or read and change them) and, for a
// refused one, why in words for the console. It answers for commands, card events and /access
// from the origin policy (ALLOWED_ORIGINS) and the person's decisions (consent.h), and for the
// console's own routes.
#ifndef VYK_SERVICE_HTTP_ADMISSION_H_
#define VYK_SERVICE_HTTP_ADMISSION_H_

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

#include "service/http/access_scope.h"
#include "service/http/consent.h"
#include "service/http/form_handler.h"
#include "service/http/origin_policy.h"
#include "service/http/request_header.h"

namespace vyk {

// "read" or "change".
std::string_view ScopeName(AccessScope scope);

struct AdmissionVerdict {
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
  Admission(const OriginPolicy& policy, Consent* consent) : policy_(policy), consent_(consent) {}

  // Whether requests need a verdict at all: with every origin allowed and no asking, none.
  bool judging() const;

  // The verdict on a command (its kind unknown until its form is read: the verdict's scope says
  // what it may run), a card event stream (a reading command) or a preflight. A site without a
  // decision is noted as pending in ask mode.
  AdmissionVerdict Judge(const RequestHeader& header, const boost::asio::ip::address& local);

  // The verdict on /access: a page's origin asking where it stands. Only a real origin (not
  // "null") from a page reaching this machine by a name of its own may ask.
  AdmissionVerdict JudgeAccess(const RequestHeader& header,
                               const boost::asio::ip::address& local) const;

  // The verdict on reading one of the console's own answers (its list, a ticket): the service's
  // own pages and programs on this machine only, never another site's page.
  AdmissionVerdict JudgeConsoleRead(const RequestHeader& header,
                                    const boost::asio::ip::address& local) const;

  // Where `origin` (in its normal form) stands now.
  SiteStanding StandingOf(std::string_view origin) const;

 private:
  AccessScope ScopeOf(const RequestHeader& header) const;

  const OriginPolicy& policy_;
  Consent* consent_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_ADMISSION_H_
