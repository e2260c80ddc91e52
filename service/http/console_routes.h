// The console's routes, apart from the commands': the page and its files (the question page a
// site's ticket opens among them), the list of sites (/console/origins) and the decisions posted
// to it, a ticket's question (/console/ticket) and what each site did (/console/activity). Every
// one answers the service's own pages only (admission.h, consent.h), with no Access-Control
// header, and only to a peer on this machine (a loopback address), whatever address the service
// listens on: a decision is the person's at this machine, never another machine's.
#ifndef VYK_SERVICE_HTTP_CONSOLE_ROUTES_H_
#define VYK_SERVICE_HTTP_CONSOLE_ROUTES_H_

#include <string>
#include <string_view>

#include "service/access/admission.h"
#include "service/access/consent.h"
#include "service/http/reply_writer.h"
#include "service/http/request_header.h"
#include "service/http/serving_context.h"

namespace vyk {

class ConsoleRoutes {
 public:
  // context.consent is set.
  explicit ConsoleRoutes(ServingContext& context) : context_(context) {}

  // Whether `target` is the console's: the page, its files, its list of sites, a ticket, the
  // activity or the reader's state.
  static bool IsConsoleTarget(std::string_view target);
  // What a request to one of them calls, for Admission::Decide.
  static CallKind KindOf(const RequestHeader& header);

  // Answers the request in `reply` with Admission's `verdict` on it and returns true, or returns
  // false for an admitted POST of a decision, whose URL-encoded form is to be read and given to
  // Decide.
  bool Answer(const RequestHeader& header, const AdmissionVerdict& verdict,
              ReplyWriter& reply) const;

  // The decision form `origin=...&decision=allow|deny|forget[&scope=read|change][&ticket=...]`:
  // a ticket (from the question page) is used up, and must be the origin's and still valid for
  // the decision to count. A decision answers every question the site asked.
  static ConsoleAnswer Decide(ServingContext& context, std::string_view body);

 private:
  ConsoleAnswer Ticket(std::string_view query) const;
  std::string ActivityJson() const;

  ServingContext& context_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_CONSOLE_ROUTES_H_
