// The request handler of the command layer: takes each form the HTTP layer has decoded, finds
// the command named in "vYkFunct", runs it on the reader and answers with the reply body.
#ifndef VYK_SERVICE_COMMANDS_COMMAND_HANDLER_H_
#define VYK_SERVICE_COMMANDS_COMMAND_HANDLER_H_

#include "reader/vyk_reader.h"
#include "service/commands/settings.h"
#include "service/form/form.h"
#include "service/http/form_handler.h"
#include "service/util/console.h"

namespace vyk {

class CommandHandler final : public FormHandler {
 public:
  // All three must outlive the handler.
  CommandHandler(const CommandSettings& settings, VykReader& reader, Console& console)
      : settings_(settings), reader_(reader), console_(console) {}

  // A form without a known command is dropped. A command that fails (a bad parameter, a status
  // without a name) is answered with the headers and an empty body, and its failure line goes
  // to standard output. OPEN_PORT's CAN_NOT_OPEN_READER adds a line on standard error naming
  // the library file.
  void Answer(const Form& form, FormReply& reply) override;

 private:
  const CommandSettings& settings_;
  VykReader& reader_;
  Console& console_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_COMMAND_HANDLER_H_
