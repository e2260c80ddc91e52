// The request handler of the command layer: takes each form the HTTP layer has decoded, finds
// the command named in "vYkFunct", runs it on the reader (a job of the reader thread, so that the
// serving thread never waits on the library) and answers with the reply body.
#ifndef VYK_SERVICE_COMMANDS_COMMAND_HANDLER_H_
#define VYK_SERVICE_COMMANDS_COMMAND_HANDLER_H_

#include <string_view>

#include "reader/vyk_reader.h"
#include "service/commands/reader_queue.h"
#include "service/commands/settings.h"
#include "service/form/form.h"
#include "service/http/form_handler.h"
#include "service/util/console.h"

namespace vyk {

struct Command;

class CommandHandler final : public FormHandler {
 public:
  // All four must outlive the handler; the reader is called through `jobs` only.
  CommandHandler(const CommandSettings& settings, VykReader& reader, ReaderJobs& jobs,
                 Console& console)
      : settings_(settings), reader_(reader), jobs_(jobs), console_(console) {}

  // A form without a known command is dropped. A known one is answered Later, once the reader
  // thread has run it; 503 when the reader has too much waiting already. A command that fails
  // (a bad parameter, a status without a name) is answered with the headers and an empty body,
  // and its failure line goes to standard output. OPEN_PORT's CAN_NOT_OPEN_READER adds a line on
  // standard error naming the library file.
  void Answer(const Form& form, FormReply& reply) override;

 private:
  struct Outcome;
  // On the reader thread.
  Outcome Run(const Command& command, const Form& form);
  // On the serving thread.
  void Write(const Command& command, const Outcome& outcome, FormReply& reply);

  const CommandSettings& settings_;
  VykReader& reader_;
  ReaderJobs& jobs_;
  Console& console_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_COMMAND_HANDLER_H_
