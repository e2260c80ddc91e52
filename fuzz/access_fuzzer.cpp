// Pages asking where they stand, from raw bytes: whole requests through the Exchange the serving
// loop drives, to /access, the question page and its ticket (/console/ask, /console/ticket), the
// decisions with a scope and a ticket (/console/origins) and the reader path, in ask mode with a
// site allowed to read only. "@T" in the input stands for the one live ticket's id (128 random
// bits no input could guess), so that the inputs reach a ticket's use.
//
// What must hold for every input:
// - every JSON reply parses;
// - an /access reply allows no other origin than the request's own;
// - a form reaches the form handler with leave to change cards only from a site allowed to;
// - nothing of /access or the console reaches the form handler;
// - a decision changes only on a 200 to the service's own origin, and a ticket it used is gone;
// - every console line is printable ASCII.
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/access/access.h"
#include "service/access/consent.h"
#include "service/access/origin_decisions.h"
#include "service/access/origin_policy.h"
#include "service/http/console_routes.h"
#include "service/http/http_date.h"
#include "service/http/serving_context.h"
#include "service/util/ascii.h"
#include "tests/support/serve_exchange.h"

namespace vyk::fuzz {
namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "access_fuzzer: %s\n", what);
  std::abort();
}

class RecordingConsole final : public Console {
 public:
  void Out(std::string_view line) override { Note(line); }
  void Err(std::string_view line) override { Note(line); }

 private:
  static void Note(std::string_view line) {
    Check(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }),
          "a console line with a byte outside printable ASCII");
  }
};

// Answers every form with an empty 200; notes whether one came with leave to change cards.
class ScopeForms final : public FormHandler {
 public:
  void Answer(const Form&, FormReply& reply) override {
    ++answered;
    changing += reply.MayChange() ? 1 : 0;
    reply.Ok();
  }
  int answered = 0;
  int changing = 0;
};

// A JSON text (RFC 8259), strictly: whether `text` is one value and nothing else.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text) : text_(text) {}
  bool Valid() {
    Blanks();
    if (!Value(0)) return false;
    Blanks();
    return at_ == text_.size();
  }

 private:
  bool Value(int depth) {
    if (depth > 32 || at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return Members(depth);
    if (c == '[') return Elements(depth);
    if (c == '"') return String();
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return Number();
  }
  bool Members(int depth) {
    ++at_;
    Blanks();
    if (Take('}')) return true;
    do {
      Blanks();
      if (!String()) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      if (!Value(depth + 1)) return false;
      Blanks();
    } while (Take(','));
    return Take('}');
  }
  bool Elements(int depth) {
    ++at_;
    Blanks();
    if (Take(']')) return true;
    do {
      Blanks();
      if (!Value(depth + 1)) return false;
      Blanks();
    } while (Take(','));
    return Take(']');
  }
  bool String() {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ >= text_.size()) return false;
      const char escaped = text_[at_++];
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i, ++at_) {
          if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
            return false;
          }
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool Number() {
    const std::size_t start = at_;
    Take('-');
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ > start && text_[at_ - 1] != '-';
  }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void Blanks() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

const std::string& DecisionsPath() {
  static const std::string kPath = (std::filesystem::temp_directory_path() /
                                    ("vyk-access-fuzz-" + std::to_string(getpid()) + ".txt"))
                                       .string();
  return kPath;
}

// The first header field of that name, whatever its letter case, trimmed as HTTP trims it.
std::string HeaderValue(std::string_view request, std::string_view name) {
  const std::string_view header = request.substr(0, request.find("\r\n\r\n"));
  for (std::size_t at = header.find("\r\n"); at != std::string_view::npos;
       at = header.find("\r\n", at + 2)) {
    const std::string_view line = header.substr(at + 2, header.find("\r\n", at + 2) - at - 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualsIgnoringCase(line.substr(0, colon), name)) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

void CheckRequest(std::string_view raw) {
  static const OriginPolicy kListed = OriginPolicy::Parse("https://listed.example");
  std::remove(DecisionsPath().c_str());
  OriginDecisions decisions(DecisionsPath());
  decisions.Decide("https://both.example", OriginDecision::kAllow);
  decisions.Decide("https://reads.example", OriginDecision::kAllowRead);
  decisions.Decide("https://denied.example", OriginDecision::kDeny);
  decisions.NotePending("https://pending.example", std::chrono::steady_clock::now());
  const OriginDecisionList before = decisions.List();

  RecordingConsole console;
  ScopeForms forms;
  HttpDate date;
  const ServerLimits limits;
  Consent consent(kListed, console);
  consent.Listen({{boost::asio::ip::make_address("127.0.0.1"), 8080}});
  consent.Ask(decisions);
  AccessDesk desk;
  ServingContext context{forms, console, date, limits, kListed};
  context.consent = &consent;
  context.access = &desk;

  // The live ticket, as a page's POST /access makes it.
  const std::string asked =
      desk.Answer(Admission(kListed, &consent), "https://pending.example", AccessScope::kChange,
                  consent.ConsoleUrl(), AccessDesk::Clock::now());
  const std::string ticket = asked.substr(asked.rfind('=') + 1, 32);
  Check(desk.FindTicket(ticket, AccessDesk::Clock::now()) != nullptr, "no live ticket");
  std::string input(raw);
  for (std::size_t at = input.find("@T"); at != std::string::npos; at = input.find("@T", at)) {
    input.replace(at, 2, ticket);
  }

  const test::Exchanged served = test::ServeExchange(input, input.size(), context, "127.0.0.1",
                                                     boost::asio::ip::make_address("127.0.0.1"));
  const std::string_view request = std::string_view(input).substr(0, served.arrived);
  const std::string& reply = served.reply;
  const bool ok = reply.rfind("HTTP/1.0 200 ", 0) == 0;
  const std::size_t first_blank = request.find(' ');
  const std::string_view target =
      first_blank == std::string_view::npos
          ? std::string_view()
          : request.substr(first_blank + 1, request.find(' ', first_blank + 1) - first_blank - 1);
  const std::string_view path = target.substr(0, target.find('?'));

  const std::size_t head_end = reply.find("\r\n\r\n");
  const std::string_view head = std::string_view(reply).substr(0, head_end);
  if (head.find("\r\nContent-Type: application/json") != std::string_view::npos) {
    Check(JsonCheck(std::string_view(reply).substr(head_end + 4)).Valid(),
          "a JSON reply that does not parse");
  }
  // Any other path takes a command, /console/x among them.
  if (path == "/access" || ConsoleRoutes::IsConsoleTarget(target)) {
    Check(forms.answered == 0, "an /access or console request reached the form handler");
  }
  if (path == "/access") {
    const std::size_t allow = head.find("\r\nAccess-Control-Allow-Origin: ");
    if (allow != std::string_view::npos) {
      const std::size_t start = allow + 31;
      Check(head.substr(start, head.find("\r\n", start) - start) == HeaderValue(request, "Origin"),
            "an /access reply that allows another origin");
    }
  }
  if (forms.changing > 0) {
    Check(HeaderValue(request, "Origin") != "https://reads.example",
          "a read-only site's form had leave to change cards");
  }
  if (decisions.List() != before) {
    Check(ok, "a decision changed by a request that was not answered 200");
    Check(HeaderValue(request, "Origin") == "http://127.0.0.1:8080" ||
              HeaderValue(request, "Origin") == "http://localhost:8080" ||
              HeaderValue(request, "Origin") == "http://[::1]:8080",
          "a decision taken from another origin");
    // A decision on the ticket's site, by any means, ends its ticket; one on another site
    // leaves it.
    if (decisions.Find("https://pending.example")) {
      Check(desk.FindTicket(ticket, AccessDesk::Clock::now()) == nullptr,
            "a ticket still live after its site's decision");
    }
  }
}

}  // namespace
}  // namespace vyk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyk::fuzz::CheckRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
