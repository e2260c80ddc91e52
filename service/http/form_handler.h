// Where the HTTP layer hands a decoded form to the layer above, which answers it: the seam
// between serving requests and running reader commands.
#ifndef VYK_SERVICE_HTTP_FORM_HANDLER_H_
#define VYK_SERVICE_HTTP_FORM_HANDLER_H_

#include <string>
#include <string_view>

#include "service/form/form.h"

namespace vyk {

// How a form is answered: either "200 OK" with the reply headers and a body, or not at all.
class FormReply {
 public:
  // Starts the "200 OK" reply (status line and headers, logged as answered) and returns it, for
  // the body to be appended.
  virtual std::string& Ok() = 0;
  // Sends nothing and closes the connection; `reason` goes to the console.
  virtual void Drop(std::string_view reason) = 0;

 protected:
  ~FormReply() = default;
};

class FormHandler {
 public:
  virtual ~FormHandler() = default;
  // Answers one form through `reply`. Called on the serving thread only, one form at a time.
  virtual void Answer(const Form& form, FormReply& reply) = 0;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_FORM_HANDLER_H_
