// The command table against everything that restates it (the docs' table, the client's
// CommandName and command list, the request fuzzer's dictionary), and against what the commands
// do: the parameters each needs, the library functions it calls, its kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reader/loaded_calls.h"
#include "reader/reader_library.h"
#include "service/commands/command_handler.h"
#include "service/commands/commands.h"
#include "service/commands/settings.h"
#include "service/util/console.h"
#include "tests/support/inline_jobs.h"
#include "tolvane/card_models.h"
#include "tolvane/functions.h"
#include "tolvane/tolvane.h"

namespace vyk {
namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream file(std::string(VYK_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Words(std::string_view text) {
  std::istringstream in{std::string(text)};
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The backquoted names in a docs cell, `key1`…`key6` spelt out.
std::vector<std::string> QuotedNames(const std::string& cell) {
  static const std::regex kRange("`([a-z_]+)1`…`\\1([0-9])`");
  static const std::regex kName("`([A-Za-z_0-9.]+)`");
  std::string spelt;
  std::sregex_iterator it(cell.begin(), cell.end(), kRange);
  std::size_t done = 0;
  for (; it != std::sregex_iterator(); ++it) {
    spelt += cell.substr(done, static_cast<std::size_t>(it->position()) - done);
    for (int i = 1; i <= std::stoi((*it)[2]); ++i)
      spelt += "`" + (*it)[1].str() + std::to_string(i) + "` ";
    done = static_cast<std::size_t>(it->position() + it->length());
  }
  spelt += cell.substr(done);
  std::vector<std::string> names;
  for (std::sregex_iterator name(spelt.begin(), spelt.end(), kName); name != std::sregex_iterator();
       ++name) {
    names.push_back((*name)[1]);
  }
  return names;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, separator)) cells.push_back(cell);
  return cells;
}

std::string DataWords(Data data) {
  switch (data) {
    case Data::kNone:
      return "empty";
    case Data::kUid:
      return "UID";
    case Data::kCardType:
      return "decimal";
    case Data::kBlock:
      return "32 lower-case hex digits";
    case Data::kMessage:
      return "the NDEF message, upper-case hex";
  }
  return "?";
}

TEST(CommandTableTest, DocsTableStatesTheSameCommands) {
  const std::string doc = ReadSource("docs/protocol.md");
  const std::size_t start = doc.find("| `vYkFunct` |");
  ASSERT_NE(start, std::string::npos);
  std::istringstream lines(doc.substr(start));
  std::string line;
  std::getline(lines, line);  // the head
  std::getline(lines, line);  // its rule
  std::vector<std::vector<std::string>> rows;
  while (std::getline(lines, line) && line.rfind("| `", 0) == 0) rows.push_back(Split(line, '|'));

  ASSERT_EQ(rows.size(), Commands().count);
  std::size_t i = 0;
  for (const Command& command : Commands()) {
    const std::vector<std::string>& row = rows[i++];
    ASSERT_EQ(row.size(), 5u) << command.name;
    EXPECT_EQ(QuotedNames(row[1]), std::vector<std::string>{std::string(command.name)});
    // Parameters: the needed ones, then "optional" and the others; a constants.xml entry in the
    // cell is the setting the command needs.
    std::vector<std::string> needed;
    std::vector<std::string> optional;
    std::vector<std::string> settings;
    const std::size_t optional_at = row[2].find("optional");
    for (const std::string& name : QuotedNames(row[2].substr(0, optional_at))) {
      if (name == "constants.xml") continue;
      (name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos ? settings : needed)
          .push_back(name);
    }
    if (optional_at != std::string::npos) optional = QuotedNames(row[2].substr(optional_at));
    EXPECT_EQ(needed, Words(command.parameters)) << command.name;
    EXPECT_EQ(optional, Words(command.optional_parameters)) << command.name;
    EXPECT_EQ(settings, command.setting == Setting::kBlockAddress
                            ? std::vector<std::string>{"BLOCK_ADDRESS"}
                            : std::vector<std::string>{})
        << command.name;
    EXPECT_NE(row[3].find(DataWords(command.data)), std::string::npos) << command.name;
    EXPECT_EQ(row[4], command.kind == CommandKind::kChange ? " changes " : " reads ")
        << command.name;
  }
}

TEST(CommandTableTest, ClientAndFuzzerKnowTheSameCommands) {
  const std::string types = ReadSource("clients/js/vyk-client.d.ts");
  const std::size_t start = types.find("export type CommandName =");
  ASSERT_NE(start, std::string::npos);
  const std::string union_text = types.substr(start, types.find(';', start) - start);
  std::vector<std::string> names;
  static const std::regex kQuoted("'([A-Z_]+)'");
  for (std::sregex_iterator it(union_text.begin(), union_text.end(), kQuoted);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  std::vector<std::string> table;
  for (const Command& command : Commands()) table.emplace_back(command.name);
  EXPECT_EQ(names, table) << "CommandName in clients/js/vyk-client.d.ts";

  const std::string client = ReadSource("clients/js/vyk-client.js");
  const std::string dictionary = ReadSource("fuzz/request_fuzzer.dict");
  for (const Command& command : Commands()) {
    const std::string name(command.name);
    EXPECT_NE(client.find("'" + name + "'"), std::string::npos) << name << " in vyk-client.js";
    EXPECT_NE(dictionary.find("\"" + name + "\""), std::string::npos) << name << " in the dict";
    for (const std::string_view list : {command.parameters, command.optional_parameters}) {
      for (const std::string& parameter : Words(list)) {
        EXPECT_NE(dictionary.find("\"" + parameter + "=\""), std::string::npos)
            << parameter << " in the dict";
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The commands themselves on a library that records its calls and answers ZQ_OK, with an NTAG213
// in the field (so that the tag writes go on to their page writes).

std::vector<tolvane::Function>& CallsMade() {
  static std::vector<tolvane::Function> calls;
  return calls;
}

std::int32_t Made(tolvane::Function function) {
  CallsMade().push_back(function);
  return tolvane::ZQ_OK;
}

extern "C" {
static std::int32_t TOLVANE_CALL Open() { return Made(tolvane::Function::kOpen); }
static std::int32_t TOLVANE_CALL Close() { return Made(tolvane::Function::kClose); }
static std::int32_t TOLVANE_CALL CardId(std::uint8_t*, std::uint8_t*, std::uint8_t* length) {
  *length = 4;
  return Made(tolvane::Function::kCardId);
}
static std::int32_t TOLVANE_CALL LastCardId(std::uint8_t*, std::uint8_t*, std::uint8_t* length) {
  *length = 4;
  return Made(tolvane::Function::kLastCardId);
}
static std::int32_t TOLVANE_CALL CardType(std::uint8_t* type) {
  *type = tolvane::CodeOf(tolvane::CardType::kNtag213);
  return Made(tolvane::Function::kCardType);
}
static std::int32_t TOLVANE_CALL ReadBlock(std::uint8_t*, std::int32_t, std::int32_t,
                                           const std::uint8_t*) {
  return Made(tolvane::Function::kReadBlock);
}
static std::int32_t TOLVANE_CALL WriteBlock(const std::uint8_t*, std::int32_t, std::int32_t,
                                            const std::uint8_t*) {
  return Made(tolvane::Function::kWriteBlock);
}
static std::int32_t TOLVANE_CALL UiSignal(std::int32_t, std::int32_t) {
  return Made(tolvane::Function::kUiSignal);
}
static std::int32_t TOLVANE_CALL StoreReaderKey(const std::uint8_t*, std::uint8_t) {
  return Made(tolvane::Function::kStoreReaderKey);
}
}

class RecordingLibrary : public ReaderLibrary {
 public:
  void* Symbol(const char* name) const override {
    using tolvane::Function;
    switch (tolvane::FunctionOfExportName(name).value_or(Function::kOpen)) {
      case Function::kOpen:
        return reinterpret_cast<void*>(&Open);
      case Function::kClose:
        return reinterpret_cast<void*>(&Close);
      case Function::kCardId:
        return reinterpret_cast<void*>(&CardId);
      case Function::kLastCardId:
        return reinterpret_cast<void*>(&LastCardId);
      case Function::kCardType:
        return reinterpret_cast<void*>(&CardType);
      case Function::kReadBlock:
        return reinterpret_cast<void*>(&ReadBlock);
      case Function::kWriteBlock:
        return reinterpret_cast<void*>(&WriteBlock);
      case Function::kUiSignal:
        return reinterpret_cast<void*>(&UiSignal);
      case Function::kStoreReaderKey:
        return reinterpret_cast<void*>(&StoreReaderKey);
    }
    return nullptr;
  }
};

class RecordingConsole : public Console {
 public:
  void Out(std::string_view line) override { out.emplace_back(line); }
  void Err(std::string_view) override {}
  std::vector<std::string> out;
};

class RecordingReply : public FormReply {
 public:
  explicit RecordingReply(bool may_change) : may_change_(may_change) {}
  bool MayChange() const override { return may_change_; }
  void RefuseChange(std::string_view) override { refused = true; }
  void Ran(const CommandRecord&) override {}
  std::string& Ok() override { return body; }
  void Drop(std::string_view) override { dropped = true; }
  void Busy(std::string_view) override { dropped = true; }
  // The reply is written as soon as the handler has it (the jobs run inline).
  FinishReply Later() override {
    return [this](std::function<void(FormReply&)> write) { write(*this); };
  }

  std::string body;
  bool refused = false;
  bool dropped = false;

 private:
  bool may_change_;
};

// A value every parameter takes: "1", and for "data" an NDEF message (an empty record), which is
// block data too.
Form FormOf(const Command& command, std::string_view leave_out, bool with_optional) {
  Form form = {{"vYkFunct", command.name}};
  for (const std::string_view list :
       {command.parameters, with_optional ? command.optional_parameters : std::string_view()}) {
    std::size_t at = 0;
    while (at < list.size()) {
      const std::size_t end = std::min(list.find(' ', at), list.size());
      const std::string_view name = list.substr(at, end - at);
      if (name != leave_out) form.Add(name, name == "data" ? "D00000" : "1");
      at = end + 1;
    }
  }
  return form;
}

struct Outcome {
  std::string body;
  std::vector<std::string> lines;
  std::vector<tolvane::Function> calls;
  bool refused;
};

Outcome Serve(const Form& form, const CommandSettings& settings, bool may_change = true) {
  const RecordingLibrary library;
  LoadedCalls calls(&library);
  VykReader reader(calls);
  RecordingConsole console;
  test::InlineJobs jobs;
  CommandHandler handler(settings, reader, jobs, console);
  RecordingReply reply(may_change);
  CallsMade().clear();
  handler.Answer(form, reply);
  EXPECT_FALSE(reply.dropped);
  return {reply.body, console.out, CallsMade(), reply.refused};
}

const CommandSettings kSettings{std::string("JSON"), std::string("4")};

TEST(CommandTableTest, EachCommandNeedsExactlyItsParametersAndCallsOnlyItsFunctions) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    for (const bool with_optional : {false, true}) {
      const Outcome ran = Serve(FormOf(command, {}, with_optional), kSettings);
      EXPECT_NE(ran.body, "");
      EXPECT_TRUE(ran.lines.empty()) << ran.lines.front();
      for (const tolvane::Function function : ran.calls) {
        EXPECT_TRUE(command.functions.Has(function)) << tolvane::ExportName(function);
      }
    }
    for (const std::string& parameter : Words(command.parameters)) {
      const Outcome failed = Serve(FormOf(command, parameter, true), kSettings);
      EXPECT_EQ(failed.body, "") << parameter;
      EXPECT_EQ(failed.lines, std::vector<std::string>{"'" + parameter + "'"});
      EXPECT_TRUE(failed.calls.empty()) << parameter;
    }
  }
}

TEST(CommandTableTest, MissingSettingsFailBeforeAnyLibraryCall) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    const Outcome no_type = Serve(FormOf(command, {}, true), {std::nullopt, std::string("4")});
    EXPECT_EQ(no_type.body, "");
    EXPECT_EQ(no_type.lines, std::vector<std::string>{"'RESPONSE_TYPE'"});
    EXPECT_TRUE(no_type.calls.empty());

    const Outcome no_block = Serve(FormOf(command, {}, true), {std::string("JSON"), std::nullopt});
    EXPECT_EQ(no_block.calls.empty(), command.setting == Setting::kBlockAddress);
    if (command.setting == Setting::kBlockAddress) {
      EXPECT_EQ(no_block.lines, std::vector<std::string>{"'BLOCK_ADDRESS'"});
    }
  }
}

TEST(CommandTableTest, ReadOnlyCallersAreRefusedExactlyTheChangingCommands) {
  for (const Command& command : Commands()) {
    const Outcome ran = Serve(FormOf(command, {}, true), kSettings, false);
    EXPECT_EQ(ran.refused, command.kind == CommandKind::kChange) << command.name;
    EXPECT_EQ(ran.calls.empty(), command.kind == CommandKind::kChange) << command.name;
  }
}

}  // namespace
}  // namespace vyk
