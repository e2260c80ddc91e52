#include "service/access/site_activity.h"

#include <algorithm>
#include <ctime>

#include "service/util/json_string.h"
#include "service/util/utc_time.h"

namespace vyk {

void SiteActivity::Record(std::string_view origin, const CommandRecord& record,
                          Clock::time_point now) {
  auto found = sites_.find(origin);
  if (found == sites_.end()) {
    if (sites_.size() >= kMaxSites) {
      const auto idle = std::min_element(
          sites_.begin(), sites_.end(),
          [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
      sites_.erase(idle);
    }
    found = sites_.emplace(std::string(origin), Site{}).first;
  }
  Site& site = found->second;
  site.last_use = now;
  ++(record.kind == CommandKind::kChange ? site.changes : site.reads);
  site.last.push_front(
      {now, std::string(record.command), std::string(record.uid), std::string(record.status)});
  if (site.last.size() > kLastCommands) site.last.pop_back();
}

void SiteActivity::Forget(std::string_view origin) {
  const auto found = sites_.find(origin);
  if (found != sites_.end()) sites_.erase(found);
}

const SiteActivity::Site* SiteActivity::Find(std::string_view origin) const {
  const auto found = sites_.find(origin);
  return found == sites_.end() ? nullptr : &found->second;
}

std::string SiteActivity::Json() const {
  std::string json = "{\"sites\":[";
  bool first_site = true;
  for (const auto& [origin, site] : sites_) {
    json += first_site ? "{\"origin\":" : ",{\"origin\":";
    first_site = false;
    AppendJsonString(json, origin);
    json.append(",\"last_use\":\"")
        .append(IsoTime(site.last_use))
        .append("\",\"reads\":")
        .append(std::to_string(site.reads))
        .append(",\"changes\":")
        .append(std::to_string(site.changes))
        .append(",\"commands\":[");
    bool first = true;
    for (const Entry& entry : site.last) {
      json.append(first ? "" : ",")
          .append("{\"time\":\"")
          .append(IsoTime(entry.time))
          .append("\",\"command\":");
      first = false;
      AppendJsonString(json, entry.command);
      json += ",\"uid\":";
      AppendJsonString(json, entry.uid);
      json += ",\"status\":";
      AppendJsonString(json, entry.status);
      json += '}';
    }
    json += "]}";
  }
  json += "]}";
  return json;
}

std::string IsoTime(SiteActivity::Clock::time_point time) {
  const std::tm utc = UtcTimeOf(SiteActivity::Clock::to_time_t(time));
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return {text, n};
}

}  // namespace vyk
