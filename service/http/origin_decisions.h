// The sites the person at this machine has allowed or denied from the console page, and the ones
// that asked and wait for an answer (ask mode, "ASK_NEW_ORIGINS"). Decisions last: they are kept
// in the origins file, one a line, which a person can read and edit; pending sites live in memory
// only. Used on the serving thread only.
#ifndef VYK_SERVICE_HTTP_ORIGIN_DECISIONS_H_
#define VYK_SERVICE_HTTP_ORIGIN_DECISIONS_H_

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vyk {

// kAllow lets a site read and change cards, kAllowRead only read them.
enum class OriginDecision { kAllow, kAllowRead, kDeny };

class OriginsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using OriginDecisionMap = std::map<std::string, OriginDecision, std::less<>>;

// The origins file's text: blank lines and lines starting with "#" are skipped; every other line
// is "allow", "allow-read" or "deny", blanks, and an origin as browsers send it (never "null").
// Throws OriginsFileError naming the line that is none of these.
OriginDecisionMap ParseOriginsFile(std::string_view text);
// The text ParseOriginsFile reads back as `decisions`, with a heading that explains it.
std::string FormatOriginsFile(const OriginDecisionMap& decisions);

class OriginDecisions {
 public:
  // The most recent pending sites kept; an older one is forgotten when another asks.
  static constexpr std::size_t kMaxPending = 50;

  // Reads the decisions in `path`; a missing file is an empty one, made at the first decision.
  // Throws OriginsFileError when the file cannot be read or a line is not understood.
  explicit OriginDecisions(std::string path);

  const std::string& path() const { return path_; }
  // The decision on `origin`, or nullopt when there is none (pending or never seen).
  std::optional<OriginDecision> Find(std::string_view origin) const;
  // The stored text of an allowed origin (either scope), which lasts until the next decision;
  // null otherwise.
  const std::string* Allowed(std::string_view origin) const;
  // Notes a site without a decision as pending, as the most recent one. True when it was not
  // pending before, so that the console hears of it once.
  bool NotePending(std::string_view origin);

  // Records the person's decision (nullopt: forget the site) and rewrites the file. Throws
  // OriginsFileError, with nothing changed, when the file cannot be written.
  void Decide(const std::string& origin, std::optional<OriginDecision> decision);

  const OriginDecisionMap& decided() const { return decided_; }
  // Most recent first.
  const std::deque<std::string>& pending() const { return pending_; }

 private:
  void Write(const OriginDecisionMap& decisions) const;

  std::string path_;
  OriginDecisionMap decided_;
  std::deque<std::string> pending_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_ORIGIN_DECISIONS_H_
