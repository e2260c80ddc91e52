#include "service/access/access.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "service/form/form.h"
#include "service/util/json_string.h"
#include "service/util/random_hex.h"

namespace vyk {

std::optional<AccessScope> AskedScope(std::string_view body) {
  std::optional<AccessScope> scope = AccessScope::kChange;
  for (const FormField& field : DecodeUrlEncoded(body)) {
    if (field.name != "scope") continue;
    if (field.value == "read") {
      scope = AccessScope::kRead;
    } else if (field.value != "change") {
      return std::nullopt;
    }
  }
  return scope;
}

std::string AccessDesk::Answer(const Admission& admission, std::string_view origin,
                               std::optional<AccessScope> asked, std::string_view console_url,
                               Clock::time_point now) {
  const SiteStanding standing = admission.StandingOf(origin);
  std::string json = "{\"origin\":";
  AppendJsonString(json, origin);
  json.append(",\"state\":\"")
      .append(StateName(standing.state))
      .append("\",\"scope\":\"")
      .append(standing.MayCall() ? ScopeName(standing.scope) : "")
      .append("\"");
  // No ticket for a denied site: the person changes a denial on the console, unasked.
  if (asked && standing.state == SiteStanding::State::kPending) {
    json.append(",\"ask\":\"")
        .append(console_url)
        .append("/ask?ticket=")
        .append(NewTicket(admission, origin, *asked, now))
        .append("\"");
  }
  json += '}';
  return json;
}

std::string AccessDesk::NewTicket(const Admission& admission, std::string_view origin,
                                  AccessScope scope, Clock::time_point now) {
  DropExpired(now);
  const auto earlier = [](const auto& a, const auto& b) {
    return a.second.expires < b.second.expires;
  };
  std::vector<decltype(tickets_)::iterator> own;
  for (auto at = tickets_.begin(); at != tickets_.end(); ++at) {
    if (at->second.origin == origin) own.push_back(at);
  }
  if (own.size() >= kMaxTicketsPerOrigin) {
    tickets_.erase(
        *std::min_element(own.begin(), own.end(), [&](auto a, auto b) { return earlier(*a, *b); }));
  }
  if (tickets_.size() >= kMaxTickets) {
    for (auto at = tickets_.begin(); at != tickets_.end();) {
      const bool pending =
          admission.StandingOf(at->second.origin).state == SiteStanding::State::kPending;
      at = pending ? std::next(at) : tickets_.erase(at);
    }
  }
  std::string id = RandomHex(16);  // 128 bits
  tickets_[id] = {std::string(origin), scope, now + kTicketLife};
  return id;
}

const AccessTicket* AccessDesk::FindTicket(std::string_view id, Clock::time_point now) {
  DropExpired(now);
  const auto found = tickets_.find(id);
  return found == tickets_.end() ? nullptr : &found->second;
}

std::optional<AccessTicket> AccessDesk::TakeTicket(std::string_view id, Clock::time_point now) {
  DropExpired(now);
  const auto found = tickets_.find(id);
  if (found == tickets_.end()) return std::nullopt;
  AccessTicket ticket = std::move(found->second);
  tickets_.erase(found);
  return ticket;
}

void AccessDesk::ForgetTickets(std::string_view origin) {
  for (auto at = tickets_.begin(); at != tickets_.end();) {
    at = at->second.origin == origin ? tickets_.erase(at) : std::next(at);
  }
}

void AccessDesk::DropExpired(Clock::time_point now) {
  for (auto at = tickets_.begin(); at != tickets_.end();) {
    at = at->second.expires <= now ? tickets_.erase(at) : std::next(at);
  }
}

}  // namespace vyk
