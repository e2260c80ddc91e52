// What each site did with the reader, for the console page: when it last used it, how many
// reading and changing commands it sent, and its last few commands. Kept in memory only, for the
// sites that sent an Origin; used on the serving thread only.
#ifndef VYK_SERVICE_ACCESS_SITE_ACTIVITY_H_
#define VYK_SERVICE_ACCESS_SITE_ACTIVITY_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "service/access/access_scope.h"

namespace vyk {

class SiteActivity {
 public:
  using Clock = std::chrono::system_clock;
  // Commands kept per site, most recent first.
  static constexpr std::size_t kLastCommands = 20;
  // Sites kept; the one idle longest is forgotten when another comes.
  static constexpr std::size_t kMaxSites = 200;

  struct Entry {
    Clock::time_point time;
    std::string command;
    std::string uid;
    std::string status;
  };
  struct Site {
    Clock::time_point last_use;
    std::size_t reads = 0;
    std::size_t changes = 0;
    std::deque<Entry> last;  // most recent first
  };

  void Record(std::string_view origin, const CommandRecord& record, Clock::time_point now);
  void Forget(std::string_view origin);
  const Site* Find(std::string_view origin) const;

  // {"sites":[{"origin":"https://a.example","last_use":"2027-01-01T20:00:00Z","reads":3,
  //   "changes":0,"commands":[{"time":"...","command":"GET_CARD_ID_EX","uid":"04A1...",
  //   "status":"ZQ_OK"},...]},...]}
  std::string Json() const;

 private:
  std::map<std::string, Site, std::less<>> sites_;
};

// `time` as UTC in ISO 8601, to the second: "2027-01-01T20:00:00Z".
std::string IsoTime(SiteActivity::Clock::time_point time);

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_SITE_ACTIVITY_H_
