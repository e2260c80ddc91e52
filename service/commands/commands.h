// The command table: every command a client may send in "vYkFunct", stated once: its name, the
// form fields it reads, the constants.xml entry it needs beside RESPONSE_TYPE, the library
// functions it may call, whether it reads or changes, and the function that runs it. The router
// (FindCommand), the scope check (kind), the request fuzzer and the docs' command table follow
// from it; tests/unit/command_table_test.cpp fails on any drift.
#ifndef VYK_SERVICE_COMMANDS_COMMANDS_H_
#define VYK_SERVICE_COMMANDS_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "reader/vyk_reader.h"
#include "service/commands/settings.h"
#include "service/form/form.h"
#include "service/http/form_handler.h"
#include "tolvane/functions.h"
#include "tolvane/status.h"

namespace vyk {

struct CommandContext {
  const Form& form;
  const CommandSettings& settings;
  VykReader& reader;
};

// What a command answers: the status of its last library call (or its own refusal, such as
// PARAMETERS_ERROR) and the bytes of its data, which the reply writes as its row's Data says.
struct CommandResult {
  Status status;
  std::vector<std::uint8_t> data;
};

// A result that is its status alone.
inline CommandResult StatusOnly(Status status) { return {status, {}}; }

// What a command's data is, and so how the reply writes it.
enum class Data {
  kNone,
  kUid,       // the card's UID, upper-case hex
  kCardType,  // one byte, the type code in decimal
  kBlock,     // 16 bytes, lower-case hex
  kMessage,   // an NDEF message, upper-case hex
};

// Reports a failure by throwing CommandError; the command handler turns it into the failure
// line.
using CommandFunction = CommandResult (*)(const CommandContext&);

// The library functions a command may call.
class FunctionSet {
 public:
  constexpr FunctionSet(std::initializer_list<tolvane::Function> functions) {
    for (const tolvane::Function function : functions) bits_ |= Bit(function);
  }
  constexpr bool Has(tolvane::Function function) const { return (bits_ & Bit(function)) != 0; }

 private:
  static constexpr std::uint32_t Bit(tolvane::Function function) {
    return std::uint32_t{1} << static_cast<unsigned>(function);
  }
  std::uint32_t bits_ = 0;
};

// The constants.xml entry a command cannot run without, beside RESPONSE_TYPE.
enum class Setting { kNone, kBlockAddress };

struct Command {
  std::string_view name;
  // The form fields it needs, space-separated, in the order it reads them (the first one
  // missing or malformed is the one reported), then those it reads only when sent.
  std::string_view parameters;
  std::string_view optional_parameters;
  CommandKind kind;
  Setting setting;
  FunctionSet functions;
  Data data;
  CommandFunction run;
};

// The whole table, in the order docs/protocol.md lists it.
struct CommandTable {
  const Command* first;
  std::size_t count;
  const Command* begin() const { return first; }
  const Command* end() const { return first + count; }
};
CommandTable Commands();

// The row named exactly `name` (letter case included), or nullptr.
const Command* FindCommand(std::string_view name);

// The reply's text of a command's data.
std::string DataText(Data data, const std::vector<std::uint8_t>& bytes);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_COMMANDS_H_
