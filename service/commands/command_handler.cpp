#include "service/commands/command_handler.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "service/commands/commands.h"
#include "service/commands/params.h"
#include "service/commands/reply_body.h"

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

}  // namespace

void CommandHandler::Answer(const Form& form, FormReply& reply) {
  std::string joined;
  const std::optional<std::string_view> name = FindText(form, kParamFunction, joined);
  if (!name) return reply.Drop("form without vYkFunct");
  const Command* command = FindCommand(*name);
  if (command == nullptr) return reply.Drop("unknown command \"" + EscapeForLog(*name) + "\"");

  if (command->kind == CommandKind::kChange && !reply.MayChange()) {
    return reply.RefuseChange(command->name);
  }
  std::string& out = reply.Ok();
  std::optional<ZqResponse> result;
  try {
    const CommandContext context{form, settings_, reader_};
    result = command->run(context);
    AppendReplyBody(out, *result, command->name, settings_);
  } catch (const std::exception& e) {
    // The client keeps the headers and gets an empty body.
    console_.Out(OneLine(e.what()));
  }
  // "-": the command failed before the library answered.
  reply.Ran({command->name, command->kind,
             result && command->answers_uid ? std::string_view(result->data) : std::string_view(),
             result ? std::string_view(result->status_name) : std::string_view("-")});
}

}  // namespace vyk
