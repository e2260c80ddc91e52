// Ask mode from raw bytes: the origins file parser, and whole requests through the Exchange the
// serving loop drives, to the console routes (/console, /console/origins) and the reader path, on
// an OriginDecisions store in a file of its own.
//
// What must hold for every input:
// - the parser either names a line or gives decisions that its own writer gives back unchanged;
// - a decision changes only when the request came from the service's own origin (the reply is then
//   200) and it is then in the file, read back as it is held;
// - a refused or console request never reaches the form handler (the reader);
// - pending sites are at most 50, each an origin as browsers send it, never "null";
// - every console line is printable ASCII: client text is escaped.
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/consent.h"
#include "service/http/http_date.h"
#include "service/http/origin_decisions.h"
#include "service/http/origin_policy.h"
#include "service/http/serving_context.h"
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
  }
};

// Answers every form with an empty 200 and counts them.
class CountingForms final : public FormHandler {
 public:
  void Answer(const Form&, FormReply& reply) override {
    ++answered;
    reply.Ok();
  }
  int answered = 0;
};

void CheckParser(std::string_view text) {
  OriginDecisionMap decisions;
  try {
    decisions = ParseOriginsFile(text);
  } catch (const OriginsFileError& e) {
    Check(std::string_view(e.what()).rfind("line ", 0) == 0, "a parse error without its line");
    return;
  }
  Check(ParseOriginsFile(FormatOriginsFile(decisions)) == decisions,
        "decisions that do not survive their own file");
  for (const auto& entry : decisions) {
    Check(NormalOriginOf(entry.first) == entry.first && entry.first != "null",
          "a decision on something that is not an origin");
  }
}

const std::string& DecisionsPath() {
  static const std::string kPath = (std::filesystem::temp_directory_path() /
                                    ("vyk-consent-fuzz-" + std::to_string(getpid()) + ".txt"))
                                       .string();
  return kPath;
}

void CheckRequest(std::string_view input) {
  static const OriginPolicy kListed = OriginPolicy::Parse("https://listed.example");
  std::remove(DecisionsPath().c_str());
  OriginDecisions decisions(DecisionsPath());
  decisions.Decide("https://allowed.example", OriginDecision::kAllow);
  decisions.NotePending("https://pending.example");
  const OriginDecisionMap before = decisions.decided();

  RecordingConsole console;
  CountingForms forms;
  HttpDate date;
  const ServerLimits limits;
  Consent consent(kListed, console);
  consent.Listen(boost::asio::ip::make_address("127.0.0.1"), 8080);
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
  if (Consent::IsConsoleTarget(target)) {
    Check(forms.answered == 0, "a console request reached the form handler");
  }
  if (!ok) Check(forms.answered == 0, "a refused request reached the form handler");
  if (decisions.decided() != before) {
    Check(ok, "a decision changed by a request that was not answered 200");
    Check(request.find("http://127.0.0.1:8080") != std::string_view::npos ||
              request.find("http://localhost:8080") != std::string_view::npos ||
              request.find("http://[::1]:8080") != std::string_view::npos,
          "a decision taken from another origin");
    Check(OriginDecisions(DecisionsPath()).decided() == decisions.decided(),
          "a decision held but not written");
  }
  Check(decisions.pending().size() <= OriginDecisions::kMaxPending, "too many pending");
  for (const std::string& origin : decisions.pending()) {
    Check(NormalOriginOf(origin) == origin && origin != "null", "a pending site that is no origin");
  }
}

}  // namespace
}  // namespace vyk::fuzz

// The first byte picks the target: the origins file parser, or a request.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    vyk::fuzz::CheckParser(input);
  } else {
    vyk::fuzz::CheckRequest(input);
  }
  return 0;
}
