// Ask mode from raw bytes: the origins file parser, whole requests through the Exchange the
// serving loop drives, to the console routes (/console, /console/origins) and the reader path, on
// an OriginDecisions store in a file of its own, and the JSON string writer.
//
// What must hold for every input:
// - the parser either names a line (or the file's UTF-16) or gives decisions that its own writer
//   gives back unchanged, and the service starts on such a file: the list it then serves parses;
// - a decision changes only when the request came from the service's own origin (the reply is then
//   200) and it is then in the file, read back as it is held;
// - a refused or console request never reaches the form handler (the reader);
// - pending sites are at most 50, each an origin as browsers send it, never "null";
// - every console line is printable ASCII: client text is escaped, and cut to a few hundred bytes;
// - every JSON reply parses, and the list it gives is the one held;
// - a string written as JSON reads back byte for byte.
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/access/consent.h"
#include "service/access/origin_decisions.h"
#include "service/access/origin_policy.h"
#include "service/http/console_routes.h"
#include "service/http/http_date.h"
#include "service/http/serving_context.h"
#include "service/util/json_string.h"
#include "tests/support/json_check.h"
#include "tests/support/serve_exchange.h"

namespace vyk::fuzz {
namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "consent_fuzzer: %s\n", what);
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
    // The request line, a note and a console address: each piece of client text is cut.
    Check(line.size() < 3 * kMaxLogText + 200, "a console line longer than its cut texts");
  }
};

// The (origin, state) pairs `consent` holds, as its list must give them.
std::vector<std::pair<std::string, std::string>> Held(const OriginPolicy& policy,
                                                      const OriginDecisions& decisions) {
  std::vector<std::pair<std::string, std::string>> held;
  for (const std::string& origin : policy.origins()) held.emplace_back(origin, "listed");
  for (const std::string& origin : decisions.pending()) held.emplace_back(origin, "pending");
  for (const auto& [origin, record] : decisions.decided()) {
    held.emplace_back(origin, record.decision == OriginDecision::kDeny ? "denied" : "allowed");
  }
  return held;
}

void CheckOrigin(std::string_view origin) {
  Check(NormalOriginOf(origin) == origin && origin != "null" && origin.size() <= kMaxOriginSize,
        "a pending or decided site that is no origin");
}

// Answers every form with an empty 200 and counts them.
class CountingForms final : public FormHandler {
 public:
  void Answer(const Form&, FormReply& reply) override {
    ++answered;
    reply.Ok();
  }
  int answered = 0;
};

const std::string& DecisionsPath() {
  static const std::string kPath = (std::filesystem::temp_directory_path() /
                                    ("vyk-consent-fuzz-" + std::to_string(getpid()) + ".txt"))
                                       .string();
  return kPath;
}

void CheckParser(std::string_view text) {
  OriginDecisionList decisions;
  try {
    decisions = ParseOriginsFile(text);
  } catch (const OriginsFileError& e) {
    const std::string_view what = e.what();
    Check(what.rfind("line ", 0) == 0 || what.find("save it as UTF-8") != std::string_view::npos,
          "a parse error without its line");
    return;
  }
  Check(ParseOriginsFile(FormatOriginsFile(decisions)) == decisions,
        "decisions that do not survive their own file");
  for (const DecidedOrigin& entry : decisions) CheckOrigin(entry.origin);
  // The service starts on the file, and the list it serves parses.
  std::remove(DecisionsPath().c_str());
  {
    std::FILE* file = std::fopen(DecisionsPath().c_str(), "wb");
    Check(file != nullptr, "cannot write the decisions file");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  OriginDecisions read(DecisionsPath());
  static const OriginPolicy kNone;
  RecordingConsole console;
  Consent consent(kNone, console);
  consent.Listen({{boost::asio::ip::make_address("127.0.0.1"), 8080}});
  consent.Ask(read);
  Check(test::ConsoleOrigins(consent.ListJson()) == Held(kNone, read),
        "a list that does not parse");
}

void CheckRequest(std::string_view input) {
  static const OriginPolicy kListed = OriginPolicy::Parse("https://listed.example");
  std::remove(DecisionsPath().c_str());
  OriginDecisions decisions(DecisionsPath());
  decisions.Decide("https://allowed.example", OriginDecision::kAllow);
  decisions.NotePending("https://pending.example", OriginDecisions::Clock::now());
  const OriginDecisionList before = decisions.List();

  RecordingConsole console;
  CountingForms forms;
  HttpDate date;
  const ServerLimits limits;
  Consent consent(kListed, console);
  // Both loopback addresses, so that http://localhost:8080 is the service's own origin too.
  consent.Listen({{boost::asio::ip::make_address("127.0.0.1"), 8080},
                  {boost::asio::ip::make_address("::1"), 8080}});
  consent.Ask(decisions);
  ServingContext context{forms, console, date, limits, kListed};
  context.consent = &consent;

  const test::Exchanged served = test::ServeExchange(input, input.size(), context, "127.0.0.1",
                                                     boost::asio::ip::make_address("127.0.0.1"));
  const std::size_t at = served.arrived;
  const std::string& reply = served.reply;
  const bool ok = reply.rfind("HTTP/1.0 200 ", 0) == 0;
  const std::string_view request = input.substr(0, at);
  // The target as the request line names it: between the first two blanks.
  const std::size_t first_blank = request.find(' ');
  const std::string_view target =
      first_blank == std::string_view::npos
          ? std::string_view()
          : request.substr(first_blank + 1, request.find(' ', first_blank + 1) - first_blank - 1);
  if (ConsoleRoutes::IsConsoleTarget(target)) {
    Check(forms.answered == 0, "a console request reached the form handler");
  }
  if (!ok) Check(forms.answered == 0, "a refused request reached the form handler");
  if (decisions.List() != before) {
    Check(ok, "a decision changed by a request that was not answered 200");
    Check(request.find("http://127.0.0.1:8080") != std::string_view::npos ||
              request.find("http://localhost:8080") != std::string_view::npos ||
              request.find("http://[::1]:8080") != std::string_view::npos,
          "a decision taken from another origin");
    Check(OriginDecisions(DecisionsPath()).List() == decisions.List(),
          "a decision held but not written");
  }
  Check(decisions.pending().size() <= OriginDecisions::kMaxPending, "too many pending");
  for (const std::string& origin : decisions.pending()) CheckOrigin(origin);
  for (const auto& entry : decisions.decided()) CheckOrigin(entry.first);
  // A JSON reply (the list, after a GET or a decision) parses, and lists what is held.
  if (ok && reply.find("\r\nContent-Type: application/json\r\n") != std::string::npos) {
    Check(
        test::ConsoleOrigins(reply.substr(reply.find("\r\n\r\n") + 4)) == Held(kListed, decisions),
        "a JSON reply that does not parse or lists something else");
  }
}

// The writer's output parses as one string, whose code points are the input's bytes.
void CheckJsonString(std::string_view text) {
  std::string json = "{\"s\":";
  AppendJsonString(json, text);
  json += '}';
  Check(std::all_of(json.begin(), json.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }),
        "JSON with a byte outside printable ASCII");
  const auto tree = test::ReadJson(json);
  Check(tree.has_value(), "a JSON string that does not parse");
  // Read back as UTF-8: each byte of 0x80 and above comes back as two.
  const std::string read = tree->get<std::string>("s");
  std::string bytes;
  for (std::size_t at = 0; at < read.size(); ++at) {
    const auto c = static_cast<unsigned char>(read[at]);
    if (c < 0x80) {
      bytes += read[at];
    } else {
      Check(at + 1 < read.size() && (c == 0xC2 || c == 0xC3), "a byte read back as something else");
      bytes +=
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(read[++at]) & 0x3F));
    }
  }
  Check(bytes == text, "a JSON string that reads back as other bytes");
}

}  // namespace
}  // namespace vyk::fuzz

// The first byte picks the target: the origins file ("0"), a request ("1"), the JSON writer ("2").
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      vyk::fuzz::CheckParser(input);
      break;
    case 1:
      vyk::fuzz::CheckRequest(input);
      break;
    default:
      vyk::fuzz::CheckJsonString(input);
  }
  return 0;
}
