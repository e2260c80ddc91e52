#include "service/http/console_routes.h"

#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>

#include "service/form/form.h"
#include "service/http/access.h"
#include "service/http/admission.h"
#include "service/util/append.h"
#include "service/util/ip_address.h"
#include "service/util/json_string.h"
#include "service/util/site_name.h"

namespace vyk {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kTicketTarget = "/console/ticket";
constexpr std::string_view kActivityTarget = "/console/activity";
constexpr std::string_view kReaderTarget = "/console/reader";

std::optional<std::string_view> FieldOf(const Form& form, std::string_view name) {
  for (const FormField& field : form) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace

bool ConsoleRoutes::IsConsoleTarget(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  return path == kTicketTarget || path == kActivityTarget || path == kReaderTarget ||
         Consent::IsConsoleTarget(target);
}

bool ConsoleRoutes::Answer(const RequestHeader& header, ReplyWriter& reply) const {
  if (!PlainAddress(peer_).is_loopback()) {
    context_.console.Err(reply.client() +
                         " refused: the console answers this machine only, and the request came "
                         "from another address");
    reply.Console({403, {}, {}, false, "peer not on this machine"});
    return true;
  }
  const Consent& consent = *context_.consent;
  const std::size_t question = header.target.find('?');
  const std::string_view path = header.target.substr(0, question);
  if (path == kTicketTarget || path == kActivityTarget || path == kReaderTarget) {
    if (header.method != boost::beast::http::verb::get) {
      reply.Console({405, {}, {}, false, {}});
      return true;
    }
    const AdmissionVerdict verdict =
        Admission(context_.origins, context_.consent).JudgeConsoleRead(header, local_);
    if (!verdict.allowed()) {
      reply.Console({403, {}, {}, false, verdict.note});
    } else if (path == kReaderTarget) {
      reply.Console(
          {200,
           kJson,
           context_.reader_state ? context_.reader_state() : std::string("{\"state\":\"none\"}"),
           false,
           {}});
    } else if (path == kTicketTarget) {
      reply.Console(Ticket(question == std::string_view::npos
                               ? std::string_view()
                               : header.target.substr(question + 1)));
    } else {
      reply.Console({200, kJson, ActivityJson(), false, {}});
    }
    return true;
  }
  if (header.method != boost::beast::http::verb::post || !Consent::IsDecisionTarget(path)) {
    reply.Console(consent.Answer(header, local_));
    return true;
  }
  if (const std::optional<ConsoleAnswer> refused = consent.RefuseDecision(header, local_)) {
    reply.Console(*refused);
    return true;
  }
  return false;
}

// {"sites":[...],"streams":[...]}: what each site did (site_activity.h), and the streams open now
// (EventStreams::SitesJson).
std::string ConsoleRoutes::ActivityJson() const {
  std::string json = context_.access != nullptr ? context_.access->activity().Json()
                                                : std::string("{\"sites\":[]}");
  json.pop_back();  // the closing brace: the streams go in beside the sites
  AppendAll(
      json,
      {",\"streams\":", context_.streams != nullptr ? context_.streams->SitesJson() : "[]", "}"});
  return json;
}

// {"origin":"https://a.example","site":"a.example","scope":"read|change"}: what the question
// page shows, taken from the ticket and never from the page's address.
ConsoleAnswer ConsoleRoutes::Ticket(std::string_view query) const {
  const Form form = DecodeUrlEncoded(query);
  const std::optional<std::string_view> id = FieldOf(form, "ticket");
  const AccessTicket* ticket = id && context_.access != nullptr
                                   ? context_.access->FindTicket(*id, AccessDesk::Clock::now())
                                   : nullptr;
  if (ticket == nullptr) return {404, {}, {}, false, "no such ticket"};
  std::string json = "{\"origin\":";
  AppendJsonString(json, ticket->origin);
  json += ",\"site\":";
  AppendJsonString(json, SiteOfOrigin(ticket->origin));
  json += ",\"scope\":\"";
  json += ScopeName(ticket->scope);
  json += "\"}";
  return {200, kJson, std::move(json), false, {}};
}

ConsoleAnswer ConsoleRoutes::Decide(ServingContext& context, std::string_view body) {
  const Form form = DecodeUrlEncoded(body);
  const std::optional<std::string_view> ticket = FieldOf(form, "ticket");
  const std::optional<std::string_view> origin_text = FieldOf(form, "origin");
  const std::optional<std::string> origin =
      origin_text ? NormalOriginOf(*origin_text) : std::nullopt;
  AccessDesk* const desk = context.access;
  AccessScope limit = AccessScope::kChange;
  if (ticket) {
    // Used up either way: a ticket answers one decision, on its own site, and grants at most
    // what it asked for.
    const std::optional<AccessTicket> taken =
        desk != nullptr ? desk->TakeTicket(*ticket, AccessDesk::Clock::now()) : std::nullopt;
    if (!taken || !origin || taken->origin != *origin) {
      return {409, {}, {}, false, "the question's ticket has expired"};
    }
    limit = taken->scope;
  }
  ConsoleAnswer answer = context.consent->Decide(body, limit);
  if (answer.status == 200 && desk != nullptr && origin) {
    desk->ForgetTickets(*origin);
    if (FieldOf(form, "decision") == "forget") desk->activity().Forget(*origin);
  }
  // The site's open pages hear of it now, and a site that may no longer call loses its streams
  // (and so do the oldest sites a decision made room by forgetting).
  if (answer.status == 200 && context.streams != nullptr) {
    context.streams->Review(Admission(context.origins, context.consent));
  }
  return answer;
}

}  // namespace vyk
