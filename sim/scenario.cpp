#include "scenario.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include "ndef_layout.h"

namespace sim {

const std::string_view kDefaultScenario =
    "reader closed\n"
    "card tag ntag213\n"
    "ndef tag D1010C55046578616D706C652E636F6D\n"  // one URL record: https://example.com
    "card card classic1k\n"
    "field tag\n";

namespace {

// Counting '\r' as blank lets files with CRLF line ends parse like those with LF. '\n' is absent
// because ParseScenario has already split on it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of blanks count as one separator: "  card  tag " gives "card" and "tag", and a blank line
// gives no tokens. The views are valid just as long as the text behind `line`.
std::vector<std::string_view> Tokenize(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Trailing blanks leave i equal to start, and this test keeps them from adding an empty token.
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Decimal, or hexadecimal after 0x; an optional leading minus.
std::optional<int64_t> ParseInteger(std::string_view text) {
  bool negative = false;
  // One minus at most is taken, before the prefix, so "-0x10" is -16. A lone "-" leaves an empty
  // text, and "--5" stops at the second minus; both give nullopt.
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // The size test asks for at least one character after the prefix. A bare "0x" stays decimal and
  // is refused at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Twelve digits, leading zeros included, keep the sum below from overflowing: the largest
  // hexadecimal value is 2^48 - 1, well inside int64_t.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // "0x1F" runs 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
    value = value * base + digit;
  }
  return negative ? -value : value;
}

// "none" is kept out because a `field` line uses it for an empty field. The characters allowed
// contain no blank, '#' or '=', so a name stays one token here and in the state file.
bool ValidName(std::string_view name) {
  if (name.empty() || name == "none") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

class LineParser {
 public:
  LineParser(Scenario& scenario, int line) : scenario_(scenario), line_(line) {}

  void parse(const std::vector<std::string_view>& tokens) {
    const std::string_view directive = tokens[0];
    if (directive == "reader") return ParseReader(tokens);
    if (directive == "card") return ParseCard(tokens);
    if (directive == "field") return ParseField(tokens);
    if (directive == "block") return ParsePreset(tokens, Family::kClassic);
    if (directive == "page") return ParsePreset(tokens, Family::kTag);
    if (directive == "force") return ParseForce(tokens);
    if (directive == "delay") return ParseDelay(tokens);
    if (directive == "hang") return ParseFault(tokens, CallFault::kHang);
    if (directive == "crash") return ParseFault(tokens, CallFault::kCrash);
    if (directive == "ndef") return ParseNdef(tokens);
    if (directive == "pull") return ParsePull(tokens);
    Fail("unknown directive '" + std::string(directive) + "'");
  }

 private:
  // Being [[noreturn]], it ends the handler on the spot, which is why the code after a failed
  // check can dereference optionals and card pointers without an else.
  [[noreturn]] void Fail(const std::string& message) const { throw ScenarioError(line_, message); }

  void ExpectCount(const std::vector<std::string_view>& tokens, std::size_t count,
                   const char* usage) const {
    // The count includes the directive itself, so "reader open" has 2 tokens.
    if (tokens.size() != count) Fail(std::string("expected: ") + usage);
  }

  void ParseReader(const std::vector<std::string_view>& tokens) {
    ExpectCount(tokens, 2, "reader open|closed");
    if (tokens[1] != "open" && tokens[1] != "closed") Fail("expected: reader open|closed");
    scenario_.reader_open = tokens[1] == "open";
  }

  void ParseField(const std::vector<std::string_view>& tokens) {
    ExpectCount(tokens, 2, "field NAME|none");
    if (tokens[1] == "none") {
      // `field` may be repeated, unlike `pull`, `force` or `delay`; the last line wins, and "none"
      // undoes an earlier choice.
      scenario_.field.reset();
    } else if (scenario_.FindCard(tokens[1]) == nullptr) {
      Fail("field names unknown card '" + std::string(tokens[1]) + "'");
    } else {
      scenario_.field = std::string(tokens[1]);
    }
  }

  void ParseCard(const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 3) Fail("expected: card NAME KIND [uid=HEX] [sak=HEX]");
    const std::string_view name = tokens[1];
    if (!ValidName(name)) Fail("card name must be letters, digits, '_', '-', '.' and not 'none'");
    if (scenario_.FindCard(name) != nullptr) Fail("card '" + std::string(name) + "' defined twice");
    const std::optional<CardKind> kind = KindFromName(tokens[2]);
    if (!kind) Fail("unknown card kind '" + std::string(tokens[2]) + "'");

    CardEntry card{std::string(name), *kind, DefaultUid(name, *kind), InfoOf(*kind).sak};
    for (const auto& [key, value] : Options(tokens, 3)) {
      if (key == "uid") {
        card.uid = HexOption(key, value);
        if (!UidLengthFits(*kind, card.uid.size())) {
          Fail(FamilyOf(*kind) == Family::kClassic ? "a Classic UID has 4 or 7 bytes"
                                                   : "a tag UID has 7 bytes");
        }
      } else if (key == "sak") {
        card.sak = ByteOption(key, value);
      } else {
        Fail("unknown card option '" + std::string(key) + "'");
      }
    }
    scenario_.cards.push_back(std::move(card));
  }

  void ParsePreset(const std::vector<std::string_view>& tokens, Family family) {
    const bool block = family == Family::kClassic;
    ExpectCount(tokens, 4, block ? "block NAME ADDR HEX32" : "page NAME ADDR HEX8");
    const CardEntry* card = scenario_.FindCard(tokens[1]);
    if (card == nullptr) Fail("unknown card '" + std::string(tokens[1]) + "'");
    const KindInfo& info = InfoOf(card->kind);
    if (FamilyOf(card->kind) != family) {
      Fail(std::string(block ? "block" : "page") + " does not apply to a " +
           std::string(info.name));
    }
    const std::optional<int64_t> address = ParseInteger(tokens[2]);
    if (!address || *address < 0 || *address >= info.units) {
      Fail("address outside " + std::string(info.name) + " (0.." + std::to_string(info.units - 1) +
           ")");
    }
    const std::optional<std::vector<uint8_t>> bytes = ParseHex(tokens[3]);
    if (!bytes || bytes->size() != UnitSize(family)) {
      Fail(block ? "block data must be 32 hex digits" : "page data must be 8 hex digits");
    }
    scenario_.presets.push_back({card->name, static_cast<int>(*address), *bytes});
  }

  // A card formatted for NDEF with a message on it (none: an empty one).
  void ParseNdef(const std::vector<std::string_view>& tokens) {
    if (tokens.size() != 2 && tokens.size() != 3) Fail("expected: ndef NAME [HEX]");
    const CardEntry* card = scenario_.FindCard(tokens[1]);
    if (card == nullptr) Fail("unknown card '" + std::string(tokens[1]) + "'");
    // Starts as an empty message, not as nullopt, so that a line without HEX passes the check
    // below and nullopt is left to mean bad hex.
    std::optional<std::vector<uint8_t>> message = std::vector<uint8_t>{};
    if (tokens.size() == 3) message = ParseHex(tokens[2]);
    if (!message) Fail("ndef data must be hex digits, two per byte");
    try {
      // NdefLayout finishes before the first preset is added, so a message that does not fit adds
      // none.
      for (MemoryPreset& preset : NdefLayout(*card, *message)) {
        scenario_.presets.push_back(std::move(preset));
      }
    } catch (const std::invalid_argument&) {
      // Turned into a ScenarioError so that the message carries the line number and callers have
      // one exception type to catch.
      Fail("the NDEF message does not fit " + std::string(InfoOf(card->kind).name));
    }
  }

  // A card pulled from the field in the middle of a series of writes.
  void ParsePull(const std::vector<std::string_view>& tokens) {
    if (tokens.size() != 2) Fail("expected: pull WRITES");
    if (scenario_.pull_at_write) Fail("pull given twice");
    const std::optional<int64_t> writes = ParseInteger(tokens[1]);
    // Starts at 1 because the count names the write itself, not the writes before it.
    if (!writes || *writes < 1 || *writes > 1'000'000) Fail("pull takes 1 to 1000000 writes");
    scenario_.pull_at_write = static_cast<int>(*writes);
  }

  // A reader that answers slowly, or not for a long while (unplugged mid-call).
  void ParseDelay(const std::vector<std::string_view>& tokens) {
    if (tokens.size() != 3) Fail("expected: delay FUNCTION MILLISECONDS");
    const std::optional<tolvane::Function> function = tolvane::FunctionOfExportName(tokens[1]);
    if (!function) Fail("unknown function '" + std::string(tokens[1]) + "'");
    if (scenario_.delays.count(*function) != 0) Fail(std::string(tokens[1]) + " delayed twice");
    const std::optional<int64_t> milliseconds = ParseInteger(tokens[2]);
    // The upper limit is one hour. Zero is accepted and means no wait.
    if (!milliseconds || *milliseconds < 0 || *milliseconds > 3'600'000) {
      Fail("delay takes 0 to 3600000 milliseconds");
    }
    scenario_.delays.emplace(*function, static_cast<int>(*milliseconds));
  }

  // A library call that never returns, or one that ends the process (`crash load`: loading the
  // library does).
  void ParseFault(const std::vector<std::string_view>& tokens, CallFault fault) {
    const bool crash = fault == CallFault::kCrash;
    if (tokens.size() != 2)
      Fail(crash ? "expected: crash FUNCTION|load" : "expected: hang FUNCTION");
    if (crash && tokens[1] == "load") {
      scenario_.crash_at_load = true;
      return;
    }
    const std::optional<tolvane::Function> function = tolvane::FunctionOfExportName(tokens[1]);
    if (!function) Fail("unknown function '" + std::string(tokens[1]) + "'");
    if (!scenario_.faults.emplace(*function, fault).second) {
      Fail(std::string(tokens[1]) + " given a fault twice");
    }
  }

  // Without options the function is forced to status 0 and no outputs. A function can be forced
  // once, so everything for it belongs on one line.
  void ParseForce(const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 2) Fail("expected: force FUNCTION [status=N[,N...]] [outputs...]");
    const std::optional<tolvane::Function> function = tolvane::FunctionOfExportName(tokens[1]);
    if (!function) Fail("unknown function '" + std::string(tokens[1]) + "'");
    if (scenario_.forces.count(*function) != 0) {
      Fail(std::string(tokens[1]) + " forced twice");
    }
    const bool card_id =
        *function == tolvane::Function::kCardId || *function == tolvane::Function::kLastCardId;

    ForcedCall forced;
    for (const auto& [key, value] : Options(tokens, 2)) {
      // Checked before the value is parsed, so an option for the wrong function is reported as
      // such even when its value is bad too. `status` fits every function.
      const bool applies = key == "status" ||
                           (card_id && (key == "sak" || key == "uid" || key == "uidlen")) ||
                           (key == "type" && *function == tolvane::Function::kCardType) ||
                           (key == "data" && *function == tolvane::Function::kReadBlock);
      if (!applies) {
        Fail("option '" + std::string(key) + "' does not apply to " + std::string(tokens[1]));
      }
      if (key == "status") {
        forced.statuses = StatusList(value);
      } else if (key == "sak") {
        forced.sak = ByteOption(key, value);
      } else if (key == "uid") {
        forced.uid = HexOption(key, value);
        // The upper bound is kMaxUidLength. `uidlen` is stored separately and not compared with
        // this size, so a line can force a length that differs from the UID.
        if (forced.uid->empty() || forced.uid->size() > kMaxUidLength) {
          Fail("uid takes 1 to 10 bytes");
        }
      } else if (key == "uidlen") {
        forced.uid_length = SmallNumber(key, value);
      } else if (key == "type") {
        forced.type = SmallNumber(key, value);
      } else {
        // Just `data` can get here, because the applies test has refused all other keys. A new
        // option therefore needs its own branch above.
        const std::vector<uint8_t> data = HexOption(key, value);
        if (data.size() != 16) Fail("data must be 32 hex digits");
        forced.data.emplace();
        std::copy(data.begin(), data.end(), forced.data->begin());
      }
    }
    scenario_.forces.emplace(*function, std::move(forced));
  }

  // Splits the tokens from `first` on into key and value at the first '=', so a value may itself
  // hold '='. It may also be empty, as in "uid=", which is left to the parser of that option.
  std::vector<std::pair<std::string_view, std::string_view>> Options(
      const std::vector<std::string_view>& tokens, std::size_t first) const {
    std::vector<std::pair<std::string_view, std::string_view>> result;
    std::set<std::string_view> seen;
    for (std::size_t i = first; i < tokens.size(); ++i) {
      const std::size_t equals = tokens[i].find('=');
      if (equals == std::string_view::npos || equals == 0) {
        // Names the directive instead of quoting the token, which could be hex data in the wrong
        // place.
        Fail("expected key=value options after the " + std::string(tokens[0]) +
             " line's arguments");
      }
      const std::string_view key = tokens[i].substr(0, equals);
      if (!seen.insert(key).second) Fail("option '" + std::string(key) + "' given twice");
      result.emplace_back(key, tokens[i].substr(equals + 1));
    }
    return result;
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the key names it in messages
  std::vector<uint8_t> HexOption(std::string_view key, std::string_view value) const {
    // Failure names the key and leaves the value out, in line with the rule that errors do not
    // quote hex data.
    std::optional<std::vector<uint8_t>> bytes = ParseHex(value);
    if (!bytes) Fail(std::string(key) + " must be an even number of hex digits");
    return *bytes;
  }

  // Reads hex without a prefix, unlike SmallNumber: "sak=18" is 0x18, which is 24, while "type=18"
  // is 18.
  uint8_t ByteOption(std::string_view key, std::string_view value) const {
    const std::vector<uint8_t> bytes = HexOption(key, value);
    if (bytes.size() != 1) Fail(std::string(key) + " must be 2 hex digits");
    return bytes[0];
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the key names it in messages
  uint8_t SmallNumber(std::string_view key, std::string_view value) const {
    const std::optional<int64_t> number = ParseInteger(value);
    if (!number || *number < 0 || *number > 255) Fail(std::string(key) + " must be 0..255");
    return static_cast<uint8_t>(*number);
  }

  // "0,-5" yields 0, then drops "0," and yields -5. An empty item, as in "1," or "status=", fails
  // because ParseInteger refuses empty text, so the list holds at least one status.
  std::vector<int32_t> StatusList(std::string_view value) const {
    std::vector<int32_t> statuses;
    while (true) {
      const std::size_t comma = value.find(',');
      const std::optional<int64_t> status = ParseInteger(value.substr(0, comma));
      if (!status || *status < std::numeric_limits<int32_t>::min() ||
          *status > std::numeric_limits<int32_t>::max()) {
        Fail("status takes a comma-separated list of integers");
      }
      statuses.push_back(static_cast<int32_t>(*status));
      // With no comma left, substr above took the whole rest, so this was the last item.
      if (comma == std::string_view::npos) return statuses;
      value.remove_prefix(comma + 1);
    }
  }

  Scenario& scenario_;
  int line_;
};

}  // namespace

// Matches the exact name, case included. The pointer goes into `cards` and is valid until that
// vector changes.
const CardEntry* Scenario::FindCard(std::string_view name) const {
  for (const CardEntry& card : cards) {
    if (card.name == name) return &card;
  }
  return nullptr;
}

ScenarioError::ScenarioError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

Scenario ParseScenario(std::string_view text) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  Scenario scenario;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' gives npos, and then the whole rest is removed; this is also what
    // ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // '#' starts a comment anywhere in a line, even inside a token. Without one, find gives npos
    // and the line stays whole.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> tokens = Tokenize(line);
    // Blank and comment lines are skipped but have been counted, so error numbers match what an
    // editor shows.
    if (!tokens.empty()) LineParser(scenario, line_number).parse(tokens);
  }
  return scenario;
}

}  // namespace sim
