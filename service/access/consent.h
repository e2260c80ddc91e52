// Who may call, as the person at this machine decides it: the service's own origins (the console
// page's), the list of sites the console shows and changes (/console/origins), and in ask mode
// ("ASK_NEW_ORIGINS") the sites that are neither listed nor allowed, refused and waiting as
// pending until the person allows or denies them. Admission::Decide gives the verdicts.
//
// Only the console may decide: a decision is taken only from the service's own origin with a Host
// that names this machine, so a page cannot approve itself. The own origin is one whose address
// the service listens on (http://127.0.0.1:PORT, http://[::1]:PORT, the listen address with the
// port), and http://localhost:PORT only while it listens on both loopback addresses: else another
// local program could listen on the other one and serve the console's origin.
#ifndef VYK_SERVICE_ACCESS_CONSENT_H_
#define VYK_SERVICE_ACCESS_CONSENT_H_

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/access/access_scope.h"
#include "service/access/origin_decisions.h"
#include "service/access/origin_policy.h"
#include "service/util/console.h"

namespace vyk {

// What the console routes answer; the reply writer writes it out.
struct ConsoleAnswer {
  int status = 200;
  std::string_view content_type;
  std::string body;
  bool page = false;  // the console page's own headers (Content-Security-Policy...)
  std::string note;   // ends the access line
};

class Consent {
 public:
  Consent(const OriginPolicy& policy, Console& console) : policy_(policy), console_(console) {}

  using Clock = std::chrono::steady_clock;

  // Where the server listens, once it does: every address and port it accepts connections on.
  void Listen(const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
  // Ask mode, with the decisions kept in `decisions`, which must outlive this. A decision on the
  // service's own origin, always allowed, is ignored with a warning.
  void Ask(OriginDecisions& decisions);
  bool asking() const { return decisions_ != nullptr; }
  // The person's decisions in ask mode; null otherwise.
  const OriginDecisions* decisions() const { return decisions_; }
  const OriginPolicy& policy() const { return policy_; }
  // Whether requests need a verdict at all: with every origin allowed and no asking, none.
  bool judging() const { return asking() || !policy_.EveryOrigin(); }

  // The console page's address, as the console lines and the start line give it.
  const std::string& ConsoleUrl() const { return console_url_; }
  // Whether `origin` is the service's own (the console page's) origin.
  bool IsOwnOrigin(std::string_view origin) const;

  // Notes `origin`, a new site (Admission's verdict says so), as pending in ask mode, and names
  // it on the console the first time.
  void NotePending(std::string_view origin);
  // Why a refused request was refused, for its console line.
  std::string RefusalText(const RequestFacts& header, const OriginVerdict& verdict) const;

  // Repeated refusals of one origin (or Host, or Sec-Fetch-Site), named by `named`, are counted
  // rather than logged: the first kLoggedRepeats are logged whole (a page's first calls, which a
  // developer looks for), then one line at each tenfold count while they keep coming; a minute
  // without one, the count starts over. At most kMaxRepeatKeys are counted apart, the others
  // together.
  struct Repeat {
    bool first = true;    // log this refusal as usual
    std::string summary;  // else, when not empty, the line to log instead
  };
  static constexpr std::size_t kMaxRepeatKeys = 32;
  static constexpr std::uint64_t kLoggedRepeats = 3;
  // Dropped requests are counted the same way, apart, with `verb` "dropped".
  Repeat NoteRefusal(std::string_view named, Clock::time_point now,
                     std::string_view verb = "refused");

  // The URL-encoded form `origin=...&decision=allow|deny|forget` of an admitted POST, with
  // `scope=read|change` (change when left out) beside allow; an allow grants `limit` at most.
  // Fails closed: an allow that cannot be saved is not granted (500), a deny or a forget that
  // cannot holds in memory and its reply says so ("saved":false and a "message").
  ConsoleAnswer Decide(std::string_view body, AccessScope limit = AccessScope::kChange);

  // {"origins":[{"origin":"https://a.example","site":"a.example","state":"allowed",
  //   "scope":"read"},{"origin":"https://b.example","site":"b.example","state":"pending"},...]}
  // where "site" is the origin's registrable domain (site_name.h).
  std::string ListJson() const;

 private:
  struct Repeated {
    Clock::time_point since;
    Clock::time_point last;
    std::uint64_t count = 0;
  };

  void IgnoreOwnDecisions();

  const OriginPolicy& policy_;
  Console& console_;
  OriginDecisions* decisions_ = nullptr;
  std::vector<std::string> own_origins_;
  std::string console_url_;
  bool pending_limit_said_ = false;  // since the last site became pending
  std::map<std::string, Repeated, std::less<>> repeats_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_CONSENT_H_
