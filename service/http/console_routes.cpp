#include "service/http/console_routes.h"

#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>

#include "service/access/access.h"
#include "service/access/admission.h"
#include "service/access/site_name.h"
#include "service/form/form.h"
#include "service/http/console_page.h"
#include "service/util/ascii.h"
#include "service/util/json_string.h"

namespace vyk {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kTicketTarget = "/console/ticket";
constexpr std::string_view kActivityTarget = "/console/activity";
constexpr std::string_view kReaderTarget = "/console/reader";
constexpr std::string_view kOriginsTarget = "/console/origins";  // the list and the decisions

namespace http = boost::beast::http;

// The console's own answers, read by its pages.
bool IsReadTarget(std::string_view path) {
  return path == kTicketTarget || path == kActivityTarget || path == kReaderTarget;
}

std::optional<std::string_view> FieldOf(const Form& form, std::string_view name) {
  for (const FormField& field : form) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace

bool ConsoleRoutes::IsConsoleTarget(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  // The files are those built into the program (service/http/CMakeLists.txt).
  return IsReadTarget(path) || path == kOriginsTarget || !FindConsolePageFile(path).bytes.empty();
}

CallKind ConsoleRoutes::KindOf(const RequestHeader& header) {
  const std::string_view path = header.target.substr(0, header.target.find('?'));
  if (IsReadTarget(path)) return CallKind::kConsoleRead;
  if (path != kOriginsTarget) return CallKind::kConsolePage;
  return header.method == http::verb::post ? CallKind::kConsoleDecision : CallKind::kConsoleList;
}

bool ConsoleRoutes::Answer(const RequestHeader& header, const AdmissionVerdict& verdict,
                           ReplyWriter& reply) const {
  const OriginVerdict::Kind refused = verdict.origin.kind;
  if (refused == OriginVerdict::Kind::kRefusedPeer) {
    context_.console.Err(reply.client() + " refused: " + verdict.reason);
    reply.Console({403, {}, {}, false, verdict.note});
    return true;
  }
  const ConsoleAnswer refusal{403, {}, {}, false, verdict.note};
  const ConsoleAnswer not_allowed{405, {}, {}, false, {}};
  const bool get = header.method == http::verb::get;
  const std::size_t question = header.target.find('?');
  const std::string_view path = header.target.substr(0, question);
  switch (KindOf(header)) {
    case CallKind::kConsoleRead:
      if (!get) {
        reply.Console(not_allowed);
      } else if (!verdict.allowed()) {
        reply.Console(refusal);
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
    case CallKind::kConsoleList:
      // A foreign Host is refused before the method is looked at, another site's page after.
      if (refused != OriginVerdict::Kind::kRefusedHost && !get) {
        reply.Console(not_allowed);
      } else if (!verdict.allowed()) {
        reply.Console(refusal);
      } else {
        reply.Console({200, kJson, context_.consent->ListJson(), false, {}});
      }
      return true;
    case CallKind::kConsoleDecision:
      if (!verdict.allowed()) {
        reply.Console(refusal);
        return true;
      }
      // Read only as a URL-encoded form, and only where the person decides.
      if (!header.content_type || !EqualsIgnoringCase(MediaTypeOf(*header.content_type),
                                                      "application/x-www-form-urlencoded")) {
        reply.Console({400, {}, {}, false, "not a URL-encoded form"});
        return true;
      }
      if (!context_.consent->asking()) {
        reply.Console({409, {}, {}, false, "ASK_NEW_ORIGINS is not yes"});
        return true;
      }
      return false;
    default:
      break;
  }
  if (!verdict.allowed()) {
    reply.Console(refusal);
  } else if (!get) {
    reply.Console(not_allowed);
  } else {
    const ConsolePageFile file = FindConsolePageFile(path);
    reply.Console({200, file.content_type, std::string(file.bytes), true, {}});
  }
  return true;
}

// {"sites":[...],"streams":[...]}: what each site did (site_activity.h), and the streams open now
// (EventStreams::SitesJson).
std::string ConsoleRoutes::ActivityJson() const {
  std::string json = context_.access != nullptr ? context_.access->activity().Json()
                                                : std::string("{\"sites\":[]}");
  json.pop_back();  // the closing brace: the streams go in beside the sites
  json.append(",\"streams\":")
      .append(context_.streams != nullptr ? context_.streams->SitesJson() : "[]")
      .append("}");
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
