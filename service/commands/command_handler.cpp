#include "service/commands/command_handler.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "reader/reader_library.h"
#include "service/commands/commands.h"
#include "service/commands/params.h"
#include "service/commands/reply_body.h"
#include "tolvane/status.h"

namespace vyk {
namespace {

// A failure description as one console line: no line ends inside.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// CAN_NOT_OPEN_READER says nothing of why; the library file is the first thing to check, and
// the file a link leads to (as update-alternatives sets it) says which library that is.
std::string CannotOpenLine() {
  const std::string file = PlatformLibFile(CurrentPlatform()).value_or("?");
  std::string line = "vyk-server: OPEN_PORT: CAN_NOT_OPEN_READER from the reader library " + file;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(file, error);
  if (!error && target != std::filesystem::absolute(file, error)) {
    line += " (" + target.string() + ")";
  }
  return line;
}

}  // namespace

void CommandHandler::Answer(const Form& form, FormReply& reply) {
  const std::optional<std::string> name = FindText(form, kParamFunction);
  if (!name) return reply.Drop("form without vYkFunct");
  const Command* command = FindCommand(*name);
  if (command == nullptr) return reply.Drop("unknown command \"" + EscapeForLog(*name) + "\"");

  if (command->kind == CommandKind::kChange && !reply.MayChange()) {
    return reply.RefuseChange(command->name);
  }
  std::string& out = reply.Ok();
  std::optional<CommandResult> result;
  try {
    // Before any library call: a command must not change a card and then report nothing.
    if (!settings_.response_type) throw CommandError("'RESPONSE_TYPE'");
    const CommandContext context{form, settings_, reader_};
    CommandResult ran = command->run(context);
    if (command->name == "OPEN_PORT" && ran.status == tolvane::CAN_NOT_OPEN_READER) {
      console_.Err(CannotOpenLine());
    }
    out += ReplyBody(ran, *command, *settings_.response_type);
    result = std::move(ran);
  } catch (const std::exception& e) {
    // The client keeps the headers and gets an empty body.
    console_.Out(OneLine(e.what()));
  }
  // "-": the command failed before the library answered, or with a status without a name.
  const std::string uid =
      result && command->data == Data::kUid ? DataText(Data::kUid, result->data) : std::string();
  reply.Ran(
      {command->name, command->kind, uid,
       result ? std::string_view(tolvane::StatusName(result->status)) : std::string_view("-")});
}

}  // namespace vyk
