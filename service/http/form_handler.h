// Where the HTTP layer hands a decoded form to the layer above, which answers it: the seam
// between serving requests and running reader commands.
#ifndef VYK_SERVICE_HTTP_FORM_HANDLER_H_
#define VYK_SERVICE_HTTP_FORM_HANDLER_H_

#include <functional>
#include <string>
#include <string_view>

#include "service/access/access_scope.h"
#include "service/form/form.h"

namespace vyk {

class FormReply;

// Writes a reply that was put off: call it once, from any thread, with what writes the reply;
// that runs on the serving thread, and the reply is sent after it.
using FinishReply = std::function<void(std::function<void(FormReply&)> write)>;

// How a form is answered: either "200 OK" with the reply headers and a body, or not at all.
class FormReply {
 public:
  // Whether the caller may send changing commands.
  virtual bool MayChange() const = 0;
  // Answers a changing command from a caller allowed to read only: 403 with a small JSON body the
  // page may read. The library is not called.
  virtual void RefuseChange(std::string_view command) = 0;
  // After Ok: the command ran, for the caller's record.
  virtual void Ran(const CommandRecord& record) = 0;
  // Starts the "200 OK" reply (status line and headers, logged as answered) and returns it, for
  // the body to be appended.
  virtual std::string& Ok() = 0;
  // Sends nothing and closes the connection; `reason` goes to the console.
  virtual void Drop(std::string_view reason) = 0;
  // 503: the reader has more work waiting than it takes. `why` goes to the console.
  virtual void Busy(std::string_view why) = 0;
  // The reply is written later, through what this returns, so that the serving thread never
  // waits on the reader. Nothing else of this reply may be called until then.
  virtual FinishReply Later() = 0;

 protected:
  ~FormReply() = default;
};

class FormHandler {
 public:
  virtual ~FormHandler() = default;
  // Answers one form through `reply`, at once or Later. Called on the serving thread only.
  virtual void Answer(const Form& form, FormReply& reply) = 0;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_FORM_HANDLER_H_
