// A page asks where it stands (/access) and, in ask mode, gets a question it can put in front of
// the person: a single-use ticket for the console's question page (/console/ask), bound to the
// page's origin and the scope it asked for. Also holds what each site did (site_activity.h).
// Used on the serving thread only.
#ifndef VYK_SERVICE_ACCESS_ACCESS_H_
#define VYK_SERVICE_ACCESS_ACCESS_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/access/admission.h"
#include "service/access/origin_decisions.h"
#include "service/access/site_activity.h"

namespace vyk {

struct AccessTicket {
  std::string origin;
  AccessScope scope = AccessScope::kChange;
  std::chrono::steady_clock::time_point expires;
};

class AccessDesk {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kTicketLife{10};
  // Open tickets of one origin; its oldest goes when it asks once more. One site's asks never
  // end another's ticket: beyond kMaxTickets, only tickets of origins no longer pending go, and
  // the pending ones (one a site, origin_decisions.h) never hold more than kMaxTickets.
  static constexpr std::size_t kMaxTicketsPerOrigin = 3;
  static constexpr std::size_t kMaxTickets = kMaxTicketsPerOrigin * OriginDecisions::kMaxPending;

  // The JSON /access answers `origin` (the admitted page's, in its normal form) with:
  // {"origin":...,"state":"pending|allowed|denied|listed|refused","scope":"read|change|"}, and
  // "ask":"<console>/ask?ticket=..." for a pending site when `asked` (a POST's scope) is given.
  // A GET gives no `asked` and makes nothing.
  std::string Answer(const Admission& admission, std::string_view origin,
                     std::optional<AccessScope> asked, std::string_view console_url,
                     Clock::time_point now);

  // The ticket `id` names, while it lasts.
  const AccessTicket* FindTicket(std::string_view id, Clock::time_point now);
  // Uses up the ticket `id` and returns it, while it lasts.
  std::optional<AccessTicket> TakeTicket(std::string_view id, Clock::time_point now);
  // A decision on `origin` answers every question it asked.
  void ForgetTickets(std::string_view origin);

  SiteActivity& activity() { return activity_; }

 private:
  std::string NewTicket(const Admission& admission, std::string_view origin, AccessScope scope,
                        Clock::time_point now);
  void DropExpired(Clock::time_point now);

  std::map<std::string, AccessTicket, std::less<>> tickets_;
  SiteActivity activity_;
};

// Of a form's body: the scope its "scope" field names ("read" or "change", change when absent);
// nullopt when it names another.
std::optional<AccessScope> AskedScope(std::string_view body);

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_ACCESS_H_
