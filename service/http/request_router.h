// What a request is, from its header: a form to read (how its body is framed, and what it is
// for), a preflight to answer, an event stream to open, a method or an origin to refuse; and,
// once the Exchange has all of a body, its answer. It only routes: the Exchange owns the
// request's stage and its bytes, the ReplyWriter writes every reply and access line, and a
// command's form goes to the FormHandler.
#ifndef VYK_SERVICE_HTTP_REQUEST_ROUTER_H_
#define VYK_SERVICE_HTTP_REQUEST_ROUTER_H_

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

#include "service/access/admission.h"
#include "service/access/origin_policy.h"
#include "service/http/form_body.h"
#include "service/http/reply_writer.h"
#include "service/http/request_header.h"
#include "service/http/serving_context.h"
#include "service/http/step.h"

namespace vyk {

class RequestRouter {
 public:
  explicit RequestRouter(ServingContext& context) : context_(context) {}

  // The address the connection came in on, for the Host check of a list of allowed origins.
  void SetLocalAddress(const boost::asio::ip::address& local) { local_ = local; }
  // The peer's address: the console's routes answer loopback peers only.
  void SetPeerAddress(const boost::asio::ip::address& peer) { peer_ = peer; }

  // kRead with `body` set to the form's framing; kSend or kStream with the reply in `reply`;
  // kClose (the reason on the console) for a request that gets no answer.
  Step Route(const RequestHeader& header, FormBody& body, ReplyWriter& reply);
  // After Route's kRead, once all of the body is in `bytes`: the form's answer in `reply`, as
  // the header's route said (a command, a console decision or a page's /access question).
  void AnswerBody(const RequestHeader& header, FormBody& body, std::string_view bytes,
                  ReplyWriter& reply) const;
  // Whose slots a card event stream takes (StreamLimits::max_streams_per_site): its origin's
  // registrable domain; the console's own page and the clients without Origin are a site each.
  static std::string StreamSite(const RequestHeader& header, const ServingContext& context);

 private:
  // What the body read after Route's kRead is.
  enum class BodyFor { kCommand, kDecision, kAccess };

  // The answer to an admitted /access: a GET's (no `post_body`) or a POST's, once its body is in.
  void AnswerAccess(const RequestHeader& header, std::optional<std::string_view> post_body,
                    ReplyWriter& reply) const;
  Step StartForm(const RequestHeader& header, FormBody& body, ReplyWriter& reply) const;
  // GET: the service's version for /version, an event stream for /events, the empty answer for
  // anything else.
  Step OnGet(const RequestHeader& header, ReplyWriter& reply) const;
  Step Refuse(const RequestHeader& header, const AdmissionVerdict& verdict,
              ReplyWriter& reply) const;
  // The console's routes (console_routes.h): the page, its list of sites, and the POST of a
  // decision.
  Step OnConsole(const RequestHeader& header, const AdmissionVerdict& verdict, FormBody& body,
                 ReplyWriter& reply);
  // /access (access.h).
  Step OnAccess(const RequestHeader& header, const AdmissionVerdict& verdict, FormBody& body,
                ReplyWriter& reply);

  ServingContext& context_;
  boost::asio::ip::address local_;
  boost::asio::ip::address peer_;
  BodyFor body_for_ = BodyFor::kCommand;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_REQUEST_ROUTER_H_
