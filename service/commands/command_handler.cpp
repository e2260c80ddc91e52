#include "service/commands/command_handler.h"

#include <exception>
#include <filesystem>
#include <memory>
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

// What a command came to on the reader thread: its result, or the failure line.
struct CommandHandler::Outcome {
  std::optional<CommandResult> result;
  std::string failure;
};

CommandHandler::Outcome CommandHandler::Run(const Command& command, const Form& form) {
  Outcome outcome;
  try {
    const CommandContext context{form, settings_, reader_};
    outcome.result = command.run(context);
  } catch (const std::exception& e) {
    outcome.failure = OneLine(e.what());
  }
  return outcome;
}

void CommandHandler::Write(const Command& command, const Outcome& outcome, FormReply& reply) {
  std::string& out = reply.Ok();
  std::optional<CommandResult> result;
  std::string failure = outcome.failure;
  if (outcome.result) {
    try {
      if (command.name == "OPEN_PORT" && outcome.result->status == tolvane::CAN_NOT_OPEN_READER) {
        console_.Err(CannotOpenLine());
      }
      out += ReplyBody(*outcome.result, command, *settings_.response_type);
      result = outcome.result;
    } catch (const std::exception& e) {
      failure = OneLine(e.what());
    }
  }
  // The client keeps the headers and gets an empty body.
  if (!failure.empty()) console_.Out(failure);
  // "-": the command failed before the library answered, or with a status without a name.
  const std::string uid =
      result && command.data == Data::kUid ? DataText(Data::kUid, result->data) : std::string();
  reply.Ran(
      {command.name, command.kind, uid,
       result ? std::string_view(tolvane::StatusName(result->status)) : std::string_view("-")});
}

void CommandHandler::Answer(const Form& form, FormReply& reply) {
  const std::optional<std::string> name = FindText(form, kParamFunction);
  if (!name) return reply.Drop("form without vYkFunct");
  const Command* command = FindCommand(*name);
  if (command == nullptr) return reply.Drop("unknown command \"" + EscapeForLog(*name) + "\"");

  if (command->kind == CommandKind::kChange && !reply.MayChange()) {
    return reply.RefuseChange(command->name);
  }
  // Before any library call: a command must not change a card and then report nothing.
  if (!settings_.response_type) {
    reply.Ok();
    console_.Out("'RESPONSE_TYPE'");
    return reply.Ran({command->name, command->kind, {}, "-"});
  }
  const FinishReply finish = reply.Later();
  // The reader thread runs it after the request's buffers are gone.
  auto owned = std::make_shared<const Form>(OwnedCopy(form));
  const bool taken = jobs_.Post([this, command, owned, finish] {
    Outcome outcome = Run(*command, *owned);
    finish([this, command, outcome = std::move(outcome)](FormReply& later) {
      Write(*command, outcome, later);
    });
  });
  if (!taken) {
    finish([command](FormReply& later) {
      later.Busy(std::string(command->name) + ": the reader has " +
                 std::to_string(kReaderQueueCapacity) + " commands waiting already");
    });
  }
}

}  // namespace vyk
