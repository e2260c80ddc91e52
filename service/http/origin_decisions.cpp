#include "service/http/origin_decisions.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "service/http/origin_policy.h"

namespace vyk {
namespace {

constexpr std::string_view kHeading =
    "# vyk-server: the web sites allowed or denied the card reader, one a line:\n"
    "# \"allow\" (read and change cards), \"allow-read\" (read only) or \"deny\", then the site's\n"
    "# origin (scheme://host or scheme://host:port).\n"
    "# Written by the console page (/console); you may edit it while the service is stopped.\n";

// The carriage return counts as blank so that a file saved with CRLF line ends reads the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void Fail(std::size_t line, const std::string& what) {
  throw OriginsFileError("line " + std::to_string(line) + ": " + what);
}

}  // namespace

OriginDecisionMap ParseOriginsFile(std::string_view text) {
  OriginDecisionMap decisions;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view word = line.substr(0, gap);
    const std::string_view origin = Trim(line.substr(gap));
    OriginDecision decision = OriginDecision::kAllow;
    if (word == "deny") {
      decision = OriginDecision::kDeny;
    } else if (word == "allow-read") {
      decision = OriginDecision::kAllowRead;
    } else if (word != "allow") {
      Fail(number, "not \"allow <origin>\", \"allow-read <origin>\" or \"deny <origin>\"");
    }
    const std::optional<std::string> normal = NormalOriginOf(origin);
    if (!normal || *normal == "null") {
      Fail(number,
           "not an origin (scheme://host or scheme://host:port, e.g. https://shop.example)");
    }
    decisions[*normal] = decision;
  }
  return decisions;
}

std::string FormatOriginsFile(const OriginDecisionMap& decisions) {
  std::string text(kHeading);
  for (const auto& [origin, decision] : decisions) {
    text += decision == OriginDecision::kAllow       ? "allow "
            : decision == OriginDecision::kAllowRead ? "allow-read "
                                                     : "deny ";
    text += origin;
    text += '\n';
  }
  return text;
}

OriginDecisions::OriginDecisions(std::string path) : path_(std::move(path)) {
  std::error_code error;
  // Only a file known to be missing counts as empty. If the check itself fails, opening the file
  // below decides.
  if (!std::filesystem::exists(path_, error) && !error) return;
  std::ifstream file(path_, std::ios::binary);
  // Some systems let a directory be opened as a stream, hence the separate test.
  if (!file || std::filesystem::is_directory(path_, error)) {
    throw OriginsFileError("cannot read " + path_);
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    decided_ = ParseOriginsFile(bytes);
  } catch (const OriginsFileError& e) {
    throw OriginsFileError(path_ + " " + e.what());
  }
}

std::optional<OriginDecision> OriginDecisions::Find(std::string_view origin) const {
  const auto found = decided_.find(origin);
  if (found == decided_.end()) return std::nullopt;
  return found->second;
}

const std::string* OriginDecisions::Allowed(std::string_view origin) const {
  const auto found = decided_.find(origin);
  return found != decided_.end() && found->second != OriginDecision::kDeny ? &found->first
                                                                           : nullptr;
}

bool OriginDecisions::NotePending(std::string_view origin) {
  const auto found = std::find(pending_.begin(), pending_.end(), origin);
  const bool is_new = found == pending_.end();
  // A site that asks again moves to the front. A 51st site pushes out the oldest, which counts as
  // new if it returns.
  if (!is_new) pending_.erase(found);
  pending_.emplace_front(origin);
  if (pending_.size() > kMaxPending) pending_.pop_back();
  return is_new;
}

// `origin` is stored as given, so it must already be in NormalOriginOf's form for lookups and the
// next load to agree.
void OriginDecisions::Decide(const std::string& origin, std::optional<OriginDecision> decision) {
  OriginDecisionMap next = decided_;
  if (decision) {
    next[origin] = *decision;
  } else {
    next.erase(origin);
  }
  // Has to come before the members change: if it throws, the map and the pending list are as they
  // were.
  Write(next);
  decided_ = std::move(next);
  pending_.erase(std::remove(pending_.begin(), pending_.end(), origin), pending_.end());
}

// A new file renamed over the old one: a crash leaves the old decisions or the new ones.
void OriginDecisions::Write(const OriginDecisionMap& decisions) const {
  const std::string fresh = path_ + ".new";
  {
    std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
    file << FormatOriginsFile(decisions);
    // Flushing brings a write error, such as a full disk, into the stream's state before the
    // check. The enclosing block then closes the file, as Windows may refuse to rename an open
    // one.
    file.flush();
    if (!file) throw OriginsFileError("cannot write " + fresh);
  }
  std::error_code error;
  std::filesystem::rename(fresh, path_, error);
  if (error) {
    std::remove(fresh.c_str());
    throw OriginsFileError("cannot replace " + path_ + ": " + error.message());
  }
}

}  // namespace vyk
