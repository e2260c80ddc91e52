// The sites the person at this machine has allowed or denied from the console page, and the ones
// that asked and wait for an answer (ask mode, "ASK_NEW_ORIGINS"). Decisions last: they are kept
// in the origins file, one a line, which a person can read and edit; pending sites live in memory
// only. Used on the serving thread only.
#ifndef VYK_SERVICE_ACCESS_ORIGIN_DECISIONS_H_
#define VYK_SERVICE_ACCESS_ORIGIN_DECISIONS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

// kAllow lets a site read and change cards, kAllowRead only read them.
enum class OriginDecision { kAllow, kAllowRead, kDeny };

class OriginsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DecidedOrigin {
  std::string origin;
  OriginDecision decision = OriginDecision::kAllow;

  bool operator==(const DecidedOrigin& other) const {
    return origin == other.origin && decision == other.decision;
  }
};
// Decisions in the order they were taken, the oldest first, each origin once.
using OriginDecisionList = std::vector<DecidedOrigin>;

// The origins file's text: blank lines and comments ("#" to the end of the line) are skipped;
// every other line is "allow", "allow-read" or "deny" in any case, blanks, and an origin (never
// "null"). A
// UTF-8 byte order mark is skipped. A later line on an origin replaces an earlier one. Throws
// OriginsFileError naming the line that is none of these, or saying that the file is UTF-16.
OriginDecisionList ParseOriginsFile(std::string_view text);
// The text ParseOriginsFile reads back as `decisions`, with a heading that explains it.
std::string FormatOriginsFile(const OriginDecisionList& decisions);

class OriginDecisions {
 public:
  using Clock = std::chrono::steady_clock;

  // The pending sites kept, one a registrable domain (site_name.h): a new origin of a site that
  // waits takes that site's place. When the list is full, a new site is refused without becoming
  // pending: a burst of new origins cannot push out one that asked before it.
  static constexpr std::size_t kMaxPending = 50;
  // A pending site that nobody decided on leaves the list this long after it came.
  static constexpr std::chrono::hours kPendingLife{1};
  // How many new sites may become pending a minute: filling the list takes a page minutes. A
  // site's other origins taking its place are not new sites.
  static constexpr std::size_t kMaxNewPendingPerMinute = 10;
  // The decisions kept; the oldest is forgotten to make room for a new one.
  static constexpr std::size_t kMaxDecisions = 1000;

  // What NotePending did.
  enum class Pending {
    kAlready,   // it was pending
    kNew,       // it is pending now, as the most recent
    kReplaced,  // it is pending now, as the most recent, in its site's place: not a new site
    kFull,      // not pending: kMaxPending sites wait
    kTooFast,   // not pending: kMaxNewPendingPerMinute new ones in the last minute
  };

  // Reads the decisions in `path`; a missing file is an empty one, made at the first decision.
  // Throws OriginsFileError when the file cannot be read, is a symbolic link, or a line is not
  // understood. Beyond kMaxDecisions, the oldest lines are forgotten (forgotten()).
  explicit OriginDecisions(std::string path);

  const std::string& path() const { return path_; }
  // The decision on `origin`, or nullopt when there is none (pending or never seen).
  std::optional<OriginDecision> Find(std::string_view origin) const;
  // The stored text of an allowed origin (either scope), which lasts until the next decision;
  // null otherwise.
  const std::string* Allowed(std::string_view origin) const;
  // Notes a site without a decision as pending, at `now`.
  Pending NotePending(std::string_view origin, Clock::time_point now);
  // Lets go of the pending sites older than kPendingLife at `now`.
  void ExpirePending(Clock::time_point now);

  struct Decided {
    // The origins forgotten to keep kMaxDecisions, the oldest first.
    std::vector<std::string> forgotten;
    // Why the file could not be written, when it could not: a Deny or a Forget holds in memory
    // all the same (it fails closed), until the service stops.
    std::string not_saved;
  };
  // Records the person's decision (nullopt: forget the site) and rewrites the file. When the file
  // cannot be written, an Allow throws OriginsFileError with nothing changed (a grant that would
  // not last is not given); a Deny or a Forget takes effect and says why it is not saved.
  Decided Decide(const std::string& origin, std::optional<OriginDecision> decision);
  // Forgets the decision on `origin` here only; the file loses it at the next write.
  void Ignore(std::string_view origin);

  struct Record {
    OriginDecision decision = OriginDecision::kAllow;
    std::uint64_t serial = 0;  // the order decided
  };
  const std::map<std::string, Record, std::less<>>& decided() const { return decided_; }
  // The decisions, the oldest first.
  OriginDecisionList List() const;
  // How many of the file's decisions were forgotten at the start, beyond kMaxDecisions.
  std::size_t forgotten() const { return forgotten_at_start_; }
  // Most recent first.
  const std::deque<std::string>& pending() const { return pending_; }

 private:
  void Write(const OriginDecisionList& decisions) const;
  void ForgetPending(std::string_view origin);

  std::string path_;
  std::map<std::string, Record, std::less<>> decided_;
  std::uint64_t next_serial_ = 0;
  std::size_t forgotten_at_start_ = 0;
  std::deque<std::string> pending_;
  std::map<std::string, Clock::time_point, std::less<>> pending_since_;  // by origin
  Clock::time_point window_start_;  // of the minute counted by window_count_
  std::size_t window_count_ = 0;    // new pending sites since window_start_
};

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_ORIGIN_DECISIONS_H_
