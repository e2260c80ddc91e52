#include "service/access/origin_decisions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "service/access/origin_policy.h"
#include "service/access/site_name.h"
#include "service/util/ascii.h"
#include "service/util/random_hex.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vyk {
namespace {

constexpr std::string_view kHeading =
    "# vyk-server: the web sites allowed or denied the card reader, one a line:\n"
    "# \"allow\" (read and change cards), \"allow-read\" (read only) or \"deny\", then the site's\n"
    "# origin (scheme://host or scheme://host:port).\n"
    "# Written by the console page (/console); you may edit it while the service is stopped.\n";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void Fail(std::size_t line, const std::string& what) {
  throw OriginsFileError("line " + std::to_string(line) + ": " + what);
}

// A UTF-16 file (Notepad's "Unicode"): a byte order mark of UTF-16, or the zero bytes that ASCII
// text has in UTF-16 and never in UTF-8.
bool LooksLikeUtf16(std::string_view text) {
  return text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
         text.find('\0') != std::string_view::npos;
}

// A name next to `path` that no file has, and that nobody can tell beforehand: the new file is
// created under it, never opened. Throws OriginsFileError when the system gives no random bytes.
std::string FreshName(const std::string& path) {
  try {
    return path + ".new-" + RandomHex(16);
  } catch (const std::exception& e) {
    throw OriginsFileError(std::string("no random name for the new file: ") + e.what());
  }
}

// The decisions of `decided`, the oldest first.
template <typename Map>
OriginDecisionList Ordered(const Map& decided) {
  std::vector<std::pair<std::uint64_t, DecidedOrigin>> ordered;
  ordered.reserve(decided.size());
  for (const auto& [origin, record] : decided) {
    ordered.push_back({record.serial, {origin, record.decision}});
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  OriginDecisionList list;
  list.reserve(ordered.size());
  for (auto& entry : ordered) list.push_back(std::move(entry.second));
  return list;
}

// Removes the new files a killed process left next to `path`; a link among them is removed
// itself, never what it points at.
void RemoveLeftovers(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".new-";
  std::error_code error;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// The new decisions land in a new file, created exclusively (a link or file planted under its
// name is never followed nor reused), written through to the disk, then renamed over the old
// one: a crash leaves the old decisions or the new ones, and rename replaces a link at `path`
// itself rather than what it points at.
#if defined(_WIN32)
std::wstring Wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

void ReplaceFileWith(const std::string& path, std::string_view bytes) {
  const std::string fresh = FreshName(path);
  const HANDLE file = CreateFileW(Wide(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw OriginsFileError("cannot create " + fresh + " (error " + std::to_string(GetLastError()) +
                           ")");
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0;
    bytes.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file) != 0;
  ok = CloseHandle(file) != 0 && ok;
  if (!ok || MoveFileExW(Wide(fresh).c_str(), Wide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    const DWORD error = GetLastError();
    DeleteFileW(Wide(fresh).c_str());
    throw OriginsFileError("cannot replace " + path + " (error " + std::to_string(error) + ")");
  }
}
#else
void ReplaceFileWith(const std::string& path, std::string_view bytes) {
  const std::string fresh = FreshName(path);
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw OriginsFileError("cannot create " + fresh + ": " + std::strerror(errno));
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ok = written > 0 || (written < 0 && errno == EINTR);
    if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.c_str());
    throw OriginsFileError("cannot replace " + path + ": " + std::strerror(error));
  }
  // The rename itself lasts once the folder is on the disk.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}
#endif

}  // namespace

OriginDecisionList ParseOriginsFile(std::string_view text) {
  if (LooksLikeUtf16(text)) {
    throw OriginsFileError("the file is UTF-16, which is not supported; save it as UTF-8");
  }
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());
  OriginDecisionList decisions;
  std::unordered_map<std::string, std::size_t> lines;  // origin: its place in `decisions`
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // No origin has a "#": whatever follows one is a comment.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::size_t gap = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view word = line.substr(0, gap);
    const std::string_view origin = Trim(line.substr(gap));
    OriginDecision decision = OriginDecision::kAllow;
    if (EqualsIgnoringCase(word, "deny")) {
      decision = OriginDecision::kDeny;
    } else if (EqualsIgnoringCase(word, "allow-read")) {
      decision = OriginDecision::kAllowRead;
    } else if (!EqualsIgnoringCase(word, "allow")) {
      Fail(number, "not \"allow <origin>\", \"allow-read <origin>\" or \"deny <origin>\"");
    }
    const std::optional<std::string> normal = NormalOriginOf(origin);
    if (!normal || *normal == "null") {
      Fail(number,
           "not an origin (scheme://host or scheme://host:port, e.g. https://shop.example)");
    }
    // A later line replaces an earlier one: the earlier one's place is emptied and the list
    // closed up once, at the end, so that a long file reads in linear time.
    const auto [earlier, first] = lines.try_emplace(*normal, decisions.size());
    if (!first) {
      decisions[earlier->second].origin.clear();
      earlier->second = decisions.size();
    }
    decisions.push_back({*normal, decision});
  }
  decisions.erase(std::remove_if(decisions.begin(), decisions.end(),
                                 [](const DecidedOrigin& d) { return d.origin.empty(); }),
                  decisions.end());
  return decisions;
}

std::string FormatOriginsFile(const OriginDecisionList& decisions) {
  std::string text(kHeading);
  for (const DecidedOrigin& decided : decisions) {
    text += decided.decision == OriginDecision::kAllow       ? "allow "
            : decided.decision == OriginDecision::kAllowRead ? "allow-read "
                                                             : "deny ";
    text += decided.origin;
    text += '\n';
  }
  return text;
}

OriginDecisions::OriginDecisions(std::string path) : path_(std::move(path)) {
  std::error_code error;
  RemoveLeftovers(std::filesystem::u8path(path_));
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(std::filesystem::u8path(path_), error);
  if (status.type() == std::filesystem::file_type::not_found) return;
  if (status.type() == std::filesystem::file_type::symlink) {
    throw OriginsFileError(path_ +
                           " is a symbolic link, which the service does not follow: put the "
                           "file itself there");
  }
  // Looked at before it is opened: opening a FIFO would wait for a writer, and a device is no
  // list of decisions.
  if (!error && status.type() != std::filesystem::file_type::regular) {
    throw OriginsFileError(path_ +
                           " is not a regular file (a FIFO, a device or a folder): put "
                           "the file itself there");
  }
  std::ifstream file(std::filesystem::u8path(path_), std::ios::binary);
  if (error || !file) throw OriginsFileError("cannot read " + path_);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  OriginDecisionList read;
  try {
    read = ParseOriginsFile(bytes);
  } catch (const OriginsFileError& e) {
    throw OriginsFileError(path_ + " " + e.what());
  }
  forgotten_at_start_ = read.size() > kMaxDecisions ? read.size() - kMaxDecisions : 0;
  for (auto at = read.begin() + static_cast<std::ptrdiff_t>(forgotten_at_start_); at != read.end();
       ++at) {
    decided_[at->origin] = {at->decision, next_serial_++};
  }
}

std::optional<OriginDecision> OriginDecisions::Find(std::string_view origin) const {
  const auto found = decided_.find(origin);
  if (found == decided_.end()) return std::nullopt;
  return found->second.decision;
}

const std::string* OriginDecisions::Allowed(std::string_view origin) const {
  const auto found = decided_.find(origin);
  return found != decided_.end() && found->second.decision != OriginDecision::kDeny ? &found->first
                                                                                    : nullptr;
}

OriginDecisions::Pending OriginDecisions::NotePending(std::string_view origin,
                                                      Clock::time_point now) {
  ExpirePending(now);
  const auto found = std::find(pending_.begin(), pending_.end(), origin);
  if (found != pending_.end()) {
    // Asking again makes it the most recent; it keeps its place in the list.
    std::rotate(pending_.begin(), found, found + 1);
    return Pending::kAlready;
  }
  const std::string site = SiteOfOrigin(origin);
  const auto same_site = std::find_if(pending_.begin(), pending_.end(), [&](const std::string& o) {
    return SiteOfOrigin(o) == site;
  });
  if (same_site != pending_.end()) {
    // It keeps the time its site came: asking through ever new subdomains buys no more time.
    const Clock::time_point since = pending_since_.at(*same_site);
    ForgetPending(std::string(*same_site));
    pending_.emplace_front(origin);
    pending_since_.emplace(std::string(origin), since);
    return Pending::kReplaced;
  }
  if (pending_.size() >= kMaxPending) return Pending::kFull;
  if (window_count_ == 0 || now - window_start_ >= std::chrono::minutes(1)) {
    window_start_ = now;
    window_count_ = 0;
  }
  if (window_count_ >= kMaxNewPendingPerMinute) return Pending::kTooFast;
  ++window_count_;
  pending_.emplace_front(origin);
  pending_since_.emplace(std::string(origin), now);
  return Pending::kNew;
}

void OriginDecisions::ExpirePending(Clock::time_point now) {
  for (auto at = pending_since_.begin(); at != pending_since_.end();) {
    if (now - at->second < kPendingLife) {
      ++at;
      continue;
    }
    pending_.erase(std::remove(pending_.begin(), pending_.end(), at->first), pending_.end());
    at = pending_since_.erase(at);
  }
}

void OriginDecisions::ForgetPending(std::string_view origin) {
  pending_.erase(std::remove(pending_.begin(), pending_.end(), origin), pending_.end());
  const auto found = pending_since_.find(origin);
  if (found != pending_since_.end()) pending_since_.erase(found);
}

OriginDecisions::Decided OriginDecisions::Decide(const std::string& origin,
                                                 std::optional<OriginDecision> decision) {
  auto next = decided_;
  std::uint64_t serial = next_serial_;
  Decided decided;
  if (decision) {
    next[origin] = {*decision, serial++};
    while (next.size() > kMaxDecisions) {
      const auto oldest = std::min_element(next.begin(), next.end(), [](auto& a, auto& b) {
        return a.second.serial < b.second.serial;
      });
      decided.forgotten.push_back(oldest->first);
      next.erase(oldest);
    }
  } else {
    next.erase(origin);
  }
  try {
    Write(Ordered(next));
  } catch (const OriginsFileError& e) {
    const bool grants = decision && *decision != OriginDecision::kDeny;
    if (grants) throw;
    decided.not_saved = e.what();
  }
  decided_ = std::move(next);
  next_serial_ = serial;
  ForgetPending(origin);
  return decided;
}

void OriginDecisions::Ignore(std::string_view origin) {
  const auto found = decided_.find(origin);
  if (found != decided_.end()) decided_.erase(found);
}

OriginDecisionList OriginDecisions::List() const { return Ordered(decided_); }

void OriginDecisions::Write(const OriginDecisionList& decisions) const {
  ReplaceFileWith(path_, FormatOriginsFile(decisions));
}

}  // namespace vyk
