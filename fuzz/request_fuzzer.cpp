// The whole request path from raw bytes: the Exchange that the serving loop drives (header
// parser, request router, form decoders), the command handler and table and VykReader on a
// recording fake of the reader library, and a recording console. Each input is served under three
// configurations, its bytes arriving in two parts split at a point the input chooses.
//
// What must hold for every input:
// - a request that gets no reply bytes, or that is not a known command, never reaches the library;
// - a reply is empty or a well-formed HTTP/1.0 reply; a 200 ends its header with the four fixed
//   headers, and its body is exactly the JSON or RAW form of what the library returned, or empty
//   when one failure line was printed instead;
// - every console line is one of the service's own shapes, so no parameter value (a key above
//   all) can reach the console; the only client texts there are the request line and the name of
//   an unknown command.
#include <algorithm>
#include <array>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/loaded_calls.h"
#include "reader/reader_library.h"
#include "reader/vyk_reader.h"
#include "service/access/origin_policy.h"
#include "service/app/config.h"
#include "service/app/service.h"
#include "service/commands/command_handler.h"
#include "service/commands/commands.h"
#include "service/http/http_date.h"
#include "service/http/request_parser.h"
#include "service/http/request_router.h"
#include "service/http/server_limits.h"
#include "service/util/console.h"
#include "tests/support/inline_jobs.h"
#include "tests/support/serve_exchange.h"
#include "tolvane/functions.h"
#include "tolvane/status.h"
#include "tolvane/tolvane.h"

// WRITE_CARD_ACCESS pauses a quarter second between its two writes (std::this_thread::sleep_for,
// which calls nanosleep); here that would cut the fuzzer to four runs a second. libFuzzer's own
// waits call sleep(), which glibc does not route through this symbol.
extern "C" int nanosleep(const struct timespec*, struct timespec*) { return 0; }

namespace vyk::fuzz {
namespace {

namespace beast = boost::beast;

constexpr std::string_view kClient = "127.0.0.1";
const std::size_t kHeaderLimit = ServerLimits().max_header;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// ---------------------------------------------------------------------------------------------
// The fake reader library.

// How the library answers during one input, chosen from a hash of it so that mutations reach
// every branch.
struct Behaviour {
  std::int32_t status = 0;  // returned by the calls from `fail_from` on; the ones before give 0
  std::size_t fail_from = 0;
  std::uint8_t card_type = 0;
  std::uint8_t uid_length = 0;
};

struct Call {
  explicit Call(std::string name, std::vector<std::int64_t> integers = {},
                std::vector<std::uint8_t> key_bytes = {},
                std::vector<std::uint8_t> block_bytes = {})
      : function(std::move(name)),
        args(std::move(integers)),
        key(std::move(key_bytes)),
        block(std::move(block_bytes)) {}

  std::string function;
  std::vector<std::int64_t> args;  // the integer arguments in order
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> block;  // what a write handed over
  std::int32_t result = 0;
};

struct Recorder {
  Behaviour behaviour;
  std::vector<Call> calls;

  std::int32_t Answer(Call call) {
    call.result = calls.size() >= behaviour.fail_from ? behaviour.status : 0;
    calls.push_back(std::move(call));
    return calls.back().result;
  }
};

Recorder& Recording() {
  static Recorder recorder;
  return recorder;
}

// The bytes a block read returns: a pattern of its arguments, never of the key.
std::array<std::uint8_t, 16> BlockPattern(std::int64_t block, std::int64_t auth) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(
        (block * 31 + auth * 7 + static_cast<std::int64_t>(i) * 13) & 0xFF);
  }
  return bytes;
}

constexpr std::size_t kUidBuffer = 10;  // what the maker promises to write at most
std::uint8_t UidByte(std::size_t i) { return static_cast<std::uint8_t>(0xA0 + i); }

using tolvane::ExportName;
using tolvane::Function;

std::int32_t CardIdCall(const char* function, std::uint8_t* sak, std::uint8_t* uid,
                        std::uint8_t* uid_length) {
  const std::uint8_t length = Recording().behaviour.uid_length;
  *sak = 0x08;
  for (std::size_t i = 0; i < std::min<std::size_t>(length, kUidBuffer); ++i) uid[i] = UidByte(i);
  *uid_length = length;
  return Recording().Answer(Call(function));
}

std::vector<std::uint8_t> Bytes(const std::uint8_t* bytes, std::size_t count) {
  return std::vector<std::uint8_t>(bytes, bytes + count);
}

extern "C" {
static std::int32_t TOLVANE_CALL FakeOpen() {
  return Recording().Answer(Call(ExportName(Function::kOpen)));
}
static std::int32_t TOLVANE_CALL FakeClose() {
  return Recording().Answer(Call(ExportName(Function::kClose)));
}
static std::int32_t TOLVANE_CALL FakeCardId(std::uint8_t* sak, std::uint8_t* uid,
                                            std::uint8_t* uid_length) {
  return CardIdCall(ExportName(Function::kCardId), sak, uid, uid_length);
}
static std::int32_t TOLVANE_CALL FakeLastCardId(std::uint8_t* sak, std::uint8_t* uid,
                                                std::uint8_t* uid_length) {
  return CardIdCall(ExportName(Function::kLastCardId), sak, uid, uid_length);
}
static std::int32_t TOLVANE_CALL FakeCardType(std::uint8_t* card_type) {
  *card_type = Recording().behaviour.card_type;
  return Recording().Answer(Call(ExportName(Function::kCardType)));
}
static std::int32_t TOLVANE_CALL FakeReadBlock(std::uint8_t* data, std::int32_t block_address,
                                               std::int32_t auth_mode, const std::uint8_t* key) {
  const auto bytes = BlockPattern(block_address, auth_mode);
  std::copy(bytes.begin(), bytes.end(), data);
  return Recording().Answer(
      Call(ExportName(Function::kReadBlock), {block_address, auth_mode}, Bytes(key, 6)));
}
static std::int32_t TOLVANE_CALL FakeWriteBlock(const std::uint8_t* data,
                                                std::int32_t block_address, std::int32_t auth_mode,
                                                const std::uint8_t* key) {
  // All 16 bytes are read, even for a tag page: the service promises a whole block.
  return Recording().Answer(Call(ExportName(Function::kWriteBlock), {block_address, auth_mode},
                                 Bytes(key, 6), Bytes(data, 16)));
}
static std::int32_t TOLVANE_CALL FakeUiSignal(std::int32_t light_mode, std::int32_t sound_mode) {
  return Recording().Answer(Call(ExportName(Function::kUiSignal), {light_mode, sound_mode}));
}
static std::int32_t TOLVANE_CALL FakeStoreReaderKey(const std::uint8_t* key,
                                                    std::uint8_t key_index) {
  return Recording().Answer(
      Call(ExportName(Function::kStoreReaderKey), {key_index}, Bytes(key, 6)));
}
}

class FakeLibrary : public ReaderLibrary {
 public:
  explicit FakeLibrary(std::set<std::string> missing) : missing_(std::move(missing)) {}

  void* Symbol(const char* name) const override {
    if (missing_.count(name) != 0) return nullptr;
    const auto wanted = tolvane::FunctionOfExportName(name);
    const std::pair<Function, void*> table[] = {
        {Function::kOpen, reinterpret_cast<void*>(&FakeOpen)},
        {Function::kClose, reinterpret_cast<void*>(&FakeClose)},
        {Function::kCardId, reinterpret_cast<void*>(&FakeCardId)},
        {Function::kLastCardId, reinterpret_cast<void*>(&FakeLastCardId)},
        {Function::kCardType, reinterpret_cast<void*>(&FakeCardType)},
        {Function::kReadBlock, reinterpret_cast<void*>(&FakeReadBlock)},
        {Function::kWriteBlock, reinterpret_cast<void*>(&FakeWriteBlock)},
        {Function::kUiSignal, reinterpret_cast<void*>(&FakeUiSignal)},
        {Function::kStoreReaderKey, reinterpret_cast<void*>(&FakeStoreReaderKey)},
    };
    for (const auto& [function, address] : table) {
      if (function == wanted) return address;
    }
    return nullptr;
  }

 private:
  std::set<std::string> missing_;
};

class RecordingConsole : public Console {
 public:
  void Out(std::string_view line) override { out.emplace_back(line); }
  void Err(std::string_view line) override { err.emplace_back(line); }

  std::vector<std::string> out;
  std::vector<std::string> err;
};

// ---------------------------------------------------------------------------------------------
// The configurations each input runs under.

struct Setup {
  ConfigTable config;
  std::set<std::string> missing;      // functions the library lacks
  std::optional<std::int64_t> block;  // what GET_BLOCK_READ reads, when BLOCK_ADDRESS is usable
};

const std::vector<Setup>& Setups() {
  static const std::vector<Setup> setups = {
      {{{"RESPONSE_TYPE", "JSON"}, {"BLOCK_ADDRESS", "4"}}, {}, 4},
      // Not exactly "JSON": RAW bodies. An unsigned constant becomes its 32-bit pattern.
      {{{"RESPONSE_TYPE", "Json"}, {"BLOCK_ADDRESS", " 4294967295 "}},
       {"ReaderKeyWrite", "GetLastCardIdEx"},
       -1},
      // Every known command fails for want of RESPONSE_TYPE, before any library call.
      {{{"BLOCK_ADDRESS", "4294967296"}}, {}, std::nullopt},
  };
  return setups;
}

// ---------------------------------------------------------------------------------------------
// Serving one input as the serving loop does.

struct Served {
  std::string reply;
  std::string request_line;  // what the access line must quote
};

// The request line an access line quotes, found apart from the serving path from the bytes that
// had arrived: the parser's once it has read one, otherwise the first line as received (the
// parser may reject a line before all of it is there), cut at 200 bytes.
std::string ExpectedRequestLine(std::string_view input) {
  RequestParser parser(kHeaderLimit);
  beast::flat_buffer buffer;
  const auto space = buffer.prepare(input.size());
  std::copy_n(input.data(), input.size(), static_cast<char*>(space.data()));
  buffer.commit(input.size());
  parser.FeedHeader(buffer);
  if (!parser.header().method_text.empty()) return RequestLineOf(parser.header());
  return std::string(input.substr(0, input.find_first_of("\r\n")).substr(0, 200));
}

// Drives an Exchange as the serving loop does, the bytes arriving in two parts.
Served Serve(std::string_view input, std::size_t split, ServingContext& context) {
  const test::Exchanged served = test::ServeExchange(input, split, context, std::string(kClient));
  Check(!served.receiving, "an exchange still receiving after its last step");
  if (served.last != Step::kSend) return {};
  Check(!served.reply.empty(), "an empty reply to send");
  return {served.reply, ExpectedRequestLine(input.substr(0, served.arrived))};
}

// ---------------------------------------------------------------------------------------------
// What the reply and the console must look like.

constexpr std::string_view kAllowHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n";

// The NDEF commands run a walk over the card's blocks that this fuzzer does not model, and a
// command Expected() does not know is not modelled either: their replies are held to the calls
// they may make and to the status names of the library's table. Which commands exist at all, and
// which library functions each may call, is the command table's to say (vyk::Commands()).
const std::set<std::string_view> kNdefCommands = {"NDEF_READ", "NDEF_WRITE", "NDEF_LOCK"};

// The statuses the fake returns, known ones with their names.
constexpr std::int32_t kStatuses[] = {0, 0, 0, 0, 0, 1, 8, 14, 17, 85, 12, -1, INT32_MIN};
std::optional<std::string_view> StatusName(std::int32_t status) {
  switch (status) {
    case 0:
      return "ZQ_OK";
    case 1:
      return "COMMUNICATION_ERROR";
    case 8:
      return "NO_CARD";
    case 14:
      return "AUTH_ERROR";
    case 17:
      return "UNSUPPORTED_CARD_TYPE";
    case 85:
      return "READER_PORT_NOT_OPENED";
    default:
      return std::nullopt;
  }
}

// Tag card types and their password / configuration pages.
struct TagPages {
  int type, cfg0, cfg1, pwd, pack;
};
constexpr TagPages kTags[] = {{2, 16, 17, 18, 19},
                              {3, 37, 38, 39, 40},
                              {8, 41, 42, 43, 44},
                              {9, 131, 132, 133, 134},
                              {10, 227, 228, 229, 230}};

std::string Hex(const std::uint8_t* bytes, std::size_t count, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

struct Result {
  std::int32_t status;
  std::string data;
};

// An NDEF command: no call at all (a message refused before any), or the card type first, then
// block reads and (except NDEF_READ) writes only.
void CheckNdefCalls(std::string_view command, const std::vector<Call>& calls) {
  if (calls.empty()) {
    Check(command == "NDEF_WRITE", "an NDEF command answered without the card");
    return;
  }
  Check(calls[0].function == "GetQuorinCardType", "an NDEF command without the type query first");
  Check(calls[0].result == 0 || calls.size() == 1, "an NDEF command went on after the type query");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const std::string& function = calls[i].function;
    Check(function == "BlockRead_PK" || (function == "BlockWrite_PK" && command != "NDEF_READ"),
          "an NDEF command made a call other than block reads and writes");
  }
}

// The result the command must report for the calls it made, nothing for a command this does not
// model; aborts when the calls do not fit.
std::optional<Result> Expected(std::string_view command, const std::vector<Call>& calls,
                               const Setup& setup) {
  const Behaviour& b = Recording().behaviour;
  const auto only = [&](const char* function) {
    Check(calls.size() == 1 && calls[0].function == function,
          "a command made other library calls than its own");
    return calls[0].result;
  };
  if (command == "OPEN_PORT") return Result{only("ReaderOpen"), ""};
  if (command == "CLOSE_PORT") return Result{only("ReaderClose"), ""};
  if (command == "READER_UI_SIGNAL") return Result{only("ReaderUISignal"), ""};
  if (command == "READER_KEY_WRITE") return Result{only("ReaderKeyWrite"), ""};
  if (command == "BLOCK_WRITE_PK") return Result{only("BlockWrite_PK"), ""};
  if (command == "GET_QUORIN_CARD_TYPE") {
    return Result{only("GetQuorinCardType"), std::to_string(b.card_type)};
  }
  if (command == "GET_CARD_ID_EX" || command == "GET_CARD_ID_LAST_EX") {
    const std::int32_t status =
        only(command == "GET_CARD_ID_EX" ? "GetCardIdEx" : "GetLastCardIdEx");
    Check(b.uid_length <= 9, "a UID over 9 bytes reported");
    std::array<std::uint8_t, kUidBuffer> uid{};
    for (std::size_t i = 0; i < uid.size(); ++i) uid[i] = UidByte(i);
    return Result{status, status == 0 ? Hex(uid.data(), b.uid_length, true) : ""};
  }
  if (command == "BLOCK_READ_PK" || command == "GET_BLOCK_READ") {
    const std::int32_t status = only("BlockRead_PK");
    const Call& call = calls[0];
    if (command == "GET_BLOCK_READ") {
      Check(setup.block.has_value() && call.args[0] == *setup.block,
            "GET_BLOCK_READ read another block than BLOCK_ADDRESS");
      Check(call.args[1] == 0x60 && call.key == std::vector<std::uint8_t>(6, 0xFF),
            "GET_BLOCK_READ without the transport key A");
    }
    const auto bytes = BlockPattern(call.args[0], call.args[1]);
    return Result{status, Hex(bytes.data(), bytes.size(), false)};
  }
  if (command != "CARD_KEY_WRITE" && command != "WRITE_CARD_ACCESS") return std::nullopt;
  Check(!calls.empty() && calls[0].function == "GetQuorinCardType",
        "a tag write without the type query first");
  if (calls[0].result != 0) {
    Check(calls.size() == 1, "a tag write went on after the type query failed");
    return Result{calls[0].result, ""};
  }
  const TagPages* tag = nullptr;
  for (const TagPages& pages : kTags) {
    if (pages.type == b.card_type) tag = &pages;
  }
  if (tag == nullptr) {
    Check(calls.size() == 1, "a tag write on a card that is no tag");
    return Result{17, ""};
  }
  const bool key_write = command == "CARD_KEY_WRITE";
  const int pages[] = {key_write ? tag->pwd : tag->cfg0, key_write ? tag->pack : tag->cfg1};
  const std::size_t writes = calls[1].result != 0 ? 1 : 2;
  Check(calls.size() == 1 + writes, "the second tag write after a failed first one");
  for (std::size_t i = 0; i < writes; ++i) {
    const Call& call = calls[1 + i];
    Check(call.function == "BlockWrite_PK" && call.args[0] == pages[i], "a tag write off its page");
    Check(std::all_of(call.block.begin() + 4, call.block.end(), [](auto x) { return x == 0; }),
          "a tag write with bytes past its page");
  }
  return Result{calls.back().result, ""};
}

bool Matches(const std::string& text, const std::regex& pattern) {
  return std::regex_match(text, pattern);
}

// The failure line of a command that was found: names, never values.
void CheckFailureLine(const std::string& line, const std::vector<Call>& calls) {
  static const std::regex kNamed(
      "'(iLightMode|iSoundMode|blockAddress|authMode|data|key[1-6]|new_key[1-6]|protection|"
      "protection_address|key_index|BLOCK_ADDRESS|RESPONSE_TYPE)'"
      "( is not an integer| is outside the 32-bit range)?");
  static const std::regex kOther(
      "'data' is not valid hexadecimal block data|the reader reported a UID of [0-9]+ bytes|"
      "the reader library has no function [A-Za-z_]+|-?[0-9]+");
  Check(Matches(line, kNamed) || Matches(line, kOther), "a failure line of unknown shape");
  if (!line.empty() && (line[0] == '-' || (line[0] >= '0' && line[0] <= '9'))) {
    Check(!calls.empty() && std::to_string(calls.back().result) == line &&
              !StatusName(calls.back().result),
          "a status number printed that is not the unnamed status returned");
  }
  if (line.rfind("the reader reported a UID", 0) == 0) {
    Check(Recording().behaviour.uid_length > 9, "a UID length refused that fits");
  }
}

void CheckCommandReply(const std::string& body, const Setup& setup,
                       const RecordingConsole& console) {
  const std::vector<Call>& calls = Recording().calls;
  if (body.empty()) {
    Check(console.out.size() == 1, "an empty body without exactly one failure line");
    CheckFailureLine(console.out[0], calls);
    return;
  }
  Check(console.out.empty(), "a failure line beside a body");
  static const std::regex kJson(
      R"re(\{"zqStatus":"(-?[0-9]+)","zqMsg":"([A-Z0-9_]+)","zqCommand":"([A-Z_]+)",)re"
      R"re("data":"([0-9A-Za-z]*)"\})re");
  static const std::regex kRaw(
      "ZQ_STATUS=(-?[0-9]+),ZQ_MSG=([A-Z0-9_]+),ZQ_COMMAND=([A-Z_]+),DATA=([0-9A-Za-z]*)");
  const auto type = setup.config.find("RESPONSE_TYPE");
  Check(type != setup.config.end(), "a body without RESPONSE_TYPE");
  std::smatch parts;
  Check(std::regex_match(body, parts, type->second == "JSON" ? kJson : kRaw),
        "a body in neither form, or in the other form");
  const std::string command = parts[3];
  const vyk::Command* const row = vyk::FindCommand(command);
  Check(row != nullptr, "a reply for an unknown command");
  for (const Call& call : calls) {
    const auto function = tolvane::FunctionOfExportName(call.function);
    Check(function && row->functions.Has(*function),
          "a command called a library function its row does not list");
  }
  if (kNdefCommands.count(command) != 0) CheckNdefCalls(command, calls);
  const std::optional<Result> modelled = Expected(command, calls, setup);
  if (!modelled) {
    const int status = std::stoi(parts[1]);
    Check(parts[2].str() == tolvane::StatusName(status), "zqMsg is not the status's name");
    Check(row->data != vyk::Data::kNone || parts[4].length() == 0,
          "data from a command whose row has none");
    return;
  }
  const Result& expected = *modelled;
  const auto name = StatusName(expected.status);
  Check(name.has_value(), "a body for a status without a name");
  Check(parts[1] == std::to_string(expected.status), "zqStatus is not what the library returned");
  Check(parts[2].str() == *name, "zqMsg is not the status's name");
  Check(parts[4] == expected.data, "the data text is not what the library returned");
}

struct AccessLine {
  std::string quoted;
  std::string status;
};

// `client - - [date] "request line" status -`, or nothing when the line is no access line.
std::optional<AccessLine> ParseAccessLine(const std::string& line) {
  static const std::regex kDate(
      "[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000");
  constexpr std::string_view kStart = "127.0.0.1 - - [";
  constexpr std::size_t kDateSize = 26;
  constexpr std::size_t kTailSize = 7;  // `" 200 -`
  if (line.rfind(kStart, 0) != 0) return std::nullopt;
  const std::size_t date_end = kStart.size() + kDateSize;
  Check(line.size() >= date_end + 3 + kTailSize, "a short access line");
  Check(Matches(line.substr(kStart.size(), kDateSize), kDate), "an access line date");
  Check(line.compare(date_end, 3, "] \"") == 0, "an access line without its quote");
  const std::string tail = line.substr(line.size() - kTailSize);
  Check(tail[0] == '"' && tail[1] == ' ' && tail.compare(5, 2, " -") == 0,
        "an access line without its status");
  return AccessLine{line.substr(date_end + 3, line.size() - kTailSize - date_end - 3),
                    tail.substr(2, 3)};
}

// Text as EscapeForLog leaves it: no control characters, quotes and backslashes escaped.
bool IsEscaped(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"') return false;
    if (byte == '\\') {
      if (i + 1 >= text.size()) return false;
      ++i;
      if (text[i] == 'x') {
        i += 2;
        if (i >= text.size()) return false;
      } else if (text[i] != '"' && text[i] != '\\') {
        return false;
      }
    }
  }
  return true;
}

void CheckReply(const Served& served, const Setup& setup, const RecordingConsole& console) {
  const std::string& reply = served.reply;
  const std::vector<Call>& calls = Recording().calls;
  if (reply.empty()) {
    Check(calls.empty(), "a request without reply bytes reached the library");
    Check(console.out.empty(), "a failure line without a reply");
    return;
  }
  Check(reply.rfind("HTTP/1.0 ", 0) == 0, "a reply that is not HTTP/1.0");
  const std::size_t head_end = reply.find("\r\n\r\n");
  Check(head_end != std::string::npos, "a reply header without its end");
  const std::string head = reply.substr(0, head_end + 4);
  const std::string body = reply.substr(head_end + 4);

  static const std::regex kStart(
      "HTTP/1\\.0 ([0-9]{3}) [A-Za-z ]+\r\nServer: [!-~]+\r\nDate: "
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "GMT\r\n");
  std::smatch start;
  Check(std::regex_search(head, start, kStart, std::regex_constants::match_continuous),
        "a reply without status line, Server and Date");
  const int status = std::stoi(start[1]);
  const std::string rest = head.substr(static_cast<std::size_t>(start.length(0)));

  static const std::regex kVersion(R"(\{"version":"[0-9]+\.[0-9]+\.[0-9]+"\})");
  if (status == 200 && Matches(body, kVersion)) {
    Check(calls.empty() && console.out.empty(), "a version reply beside a command");
    Check(
        rest == "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nCache-Control: no-store\r\n" + std::string(kAllowHeaders) + "\r\n",
        "a version reply of another shape");
  } else if (status == 200) {
    Check(rest == "Content-type: text/html\r\n" + std::string(kAllowHeaders) + "\r\n",
          "a 200 whose header does not end with the four fixed headers");
    if (setup.config.count("RESPONSE_TYPE") == 0) {
      Check(calls.empty() && console.out.size() == 1 && console.out[0] == "'RESPONSE_TYPE'",
            "a command ran without RESPONSE_TYPE");
    }
    CheckCommandReply(body, setup, console);
  } else {
    Check(calls.empty(), "a reply other than 200 after a library call");
    Check(console.out.empty(), "a failure line beside a reply other than 200");
    if (status == 204) {
      const std::string allow(kAllowHeaders);
      Check(body.empty() && (rest == allow + "Access-Control-Max-Age: 86400\r\n\r\n" ||
                             rest == allow + "Access-Control-Allow-Private-Network: true\r\n"
                                             "Access-Control-Max-Age: 86400\r\n\r\n"),
            "a preflight reply of another shape");
    } else {
      Check(status == 400 || status == 431 || status == 501, "an unexpected status");
      static const std::regex kError(
          "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: "
          "([0-9]+)\r\n\r\n");
      std::smatch length;
      Check(std::regex_match(rest, length, kError), "an error reply of another shape");
      Check(std::to_string(body.size()) == length[1] || (status == 501 && body.empty()),
            "an error page whose length is not its Content-Length");
    }
  }

  // One access line, quoting the request line.
  std::size_t access_lines = 0;
  for (const std::string& line : console.err) {
    const std::optional<AccessLine> access = ParseAccessLine(line);
    if (!access) continue;
    ++access_lines;
    Check(access->quoted == EscapeForLog(served.request_line),
          "an access line misquoting the request");
    Check(access->status == std::to_string(status), "an access line with another status");
  }
  Check(access_lines == 1, "a reply without exactly one access line");
}

// Every diagnostic line is an access line (checked with the reply) or a drop with a fixed reason;
// the one reason with client text quotes the command name, escaped.
void CheckDiagnostics(const RecordingConsole& console, const Served& served) {
  static const std::set<std::string_view> kReasons = {
      "no Content-Type header",
      "multipart form without a usable boundary",
      "URL-encoded form without a valid Content-Length",
      "body larger than 1048576 bytes",
      "no command: the body is not a form",
      "form without vYkFunct",
      "multipart body without a boundary line",
      "multipart body without a closing boundary line",
      "multipart part headers without an end",
      "multipart part without Content-Disposition",
      "unacceptable multipart boundary",
      "connection closed inside the request header",
      "unusable Content-Length header",
      "connection closed inside the request body",
      "multipart body larger than 1048576 bytes",
  };
  constexpr std::string_view kDropped = "127.0.0.1 dropped request: ";
  constexpr std::string_view kUnknown = "unknown command \"";
  std::size_t drops = 0;
  for (const std::string& line : console.err) {
    if (ParseAccessLine(line)) continue;
    Check(line.rfind(kDropped, 0) == 0, "a diagnostic line of unknown shape");
    const std::string_view reason = std::string_view(line).substr(kDropped.size());
    if (reason.rfind(kUnknown, 0) == 0) {
      Check(reason.size() > kUnknown.size() && reason.back() == '"' &&
                IsEscaped(reason.substr(kUnknown.size(), reason.size() - kUnknown.size() - 1)),
            "an unknown command quoted unescaped");
    } else {
      Check(kReasons.count(reason) != 0, "a drop with a reason of unknown shape");
    }
    ++drops;
  }
  Check(drops <= 1, "more than one drop for one request");
  Check(drops == 0 || served.reply.empty(), "a dropped request with reply bytes");
}

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

}  // namespace
}  // namespace vyk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vyk::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t hash = Fnv1a(input);
  Behaviour behaviour;
  behaviour.status = kStatuses[hash % std::size(kStatuses)];
  behaviour.fail_from = (hash >> 8) % 3;
  behaviour.card_type = static_cast<std::uint8_t>((hash >> 16) % 12);
  behaviour.uid_length = static_cast<std::uint8_t>((hash >> 24) % 12);
  const std::size_t split = static_cast<std::size_t>((hash >> 32) % (size + 1));

  vyk::HttpDate date;
  const vyk::ServerLimits limits;
  const vyk::OriginPolicy every_origin;  // the replies' shape below is that of every origin
  for (const Setup& setup : Setups()) {
    Recording() = Recorder{behaviour, {}};
    const FakeLibrary library(setup.missing);
    vyk::LoadedCalls calls(&library);
    vyk::VykReader reader(calls);
    RecordingConsole console;
    const vyk::CommandSettings settings = vyk::CommandSettingsOf(setup.config);
    vyk::test::InlineJobs jobs;
    vyk::CommandHandler commands(settings, reader, jobs, console);
    vyk::ServingContext context{commands, console, date, limits, every_origin};
    const Served served = Serve(input, split, context);
    CheckReply(served, setup, console);
    CheckDiagnostics(console, served);
  }
  return 0;
}
