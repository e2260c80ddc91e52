// Who may call, as the person at this machine decides it: the console page the service serves
// (/console), the list of sites it shows and changes (/console/origins), and the verdict on a
// request in ask mode ("ASK_NEW_ORIGINS"), where a site that is neither listed nor allowed is
// refused and waits as pending until the person allows or denies it.
//
// Only the console may decide: a decision is taken only from the service's own origin
// (http://127.0.0.1:PORT, http://localhost:PORT, http://[::1]:PORT or the listen address with the
// port) with a Host that names this machine, so a page cannot approve itself.
#ifndef VYK_SERVICE_HTTP_CONSENT_H_
#define VYK_SERVICE_HTTP_CONSENT_H_

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/http/console_page.h"
#include "service/http/origin_decisions.h"
#include "service/http/origin_policy.h"
#include "service/http/request_header.h"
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

  // Where the server listens, once it does.
  void Listen(const boost::asio::ip::address& address, std::uint16_t port);
  // Ask mode, with the decisions kept in `decisions`, which must outlive this.
  void Ask(OriginDecisions& decisions) { decisions_ = &decisions; }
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

  // The verdict on a reader request: the policy's, with the service's own origin and the
  // person's decisions added. A site without a decision is noted as pending (and named on the
  // console the first time). An allowed origin's text is the header's: the reply keeps a copy.
  OriginVerdict Judge(const RequestHeader& header, const boost::asio::ip::address& local);
  // Why a refused request was refused, for its console line.
  std::string RefusalText(const RequestHeader& header, const OriginVerdict& verdict) const;

  // Whether `target` is the console's: the page, its files, or its list of sites.
  static bool IsConsoleTarget(std::string_view target);
  static bool IsDecisionTarget(std::string_view target) { return target == "/console/origins"; }
  // A GET of the page, its files or the list, and any other method but a POST of a decision.
  ConsoleAnswer Answer(const RequestHeader& header, const boost::asio::ip::address& local) const;
  // Whether a POST of a decision may be read: nullopt when it may, else the refusal.
  std::optional<ConsoleAnswer> RefuseDecision(const RequestHeader& header,
                                              const boost::asio::ip::address& local) const;
  // The URL-encoded form `origin=...&decision=allow|deny|forget` of an admitted POST, with
  // `scope=read|change` (change when left out) beside allow.
  ConsoleAnswer Decide(std::string_view body);

  // {"origins":[{"origin":"https://a.example","state":"allowed","scope":"read"},
  //   {"origin":"https://b.example","state":"pending"},...]}
  std::string ListJson() const;

 private:
  ConsoleAnswer Refused(std::string note) const;

  const OriginPolicy& policy_;
  Console& console_;
  OriginDecisions* decisions_ = nullptr;
  boost::asio::ip::address address_;
  std::uint16_t port_ = 0;
  std::string console_url_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_CONSENT_H_
