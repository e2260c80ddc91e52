// How a form request's body is framed, as the router announced it: URL-encoded, of the length its
// Content-Length gives (the request parser reads it), or multipart under a boundary, complete once
// the closing boundary line is in. A multipart body is decoded while its end is looked for, each
// part once it has all arrived, and the result kept.
#ifndef VYK_SERVICE_HTTP_FORM_BODY_H_
#define VYK_SERVICE_HTTP_FORM_BODY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/form/form.h"

namespace vyk {

class FormBody {
 public:
  void ExpectUrlEncoded() { multipart_ = false; }
  void ExpectMultipart(std::string_view boundary) {
    multipart_ = true;
    scanner_.emplace(boundary);
  }

  bool multipart() const { return multipart_; }

  // Of a multipart body, with all bytes received so far: its length once it is complete (or once
  // no more bytes can make it decode), npos while more are needed.
  std::size_t MultipartLength(std::string_view received);

  // The form in `body`, the whole body; nullopt, with the reason in `error`, for a multipart body
  // that does not decode. The form's texts may be views into `body`.
  std::optional<Form> Decode(std::string_view body, std::string_view& error);

 private:
  bool multipart_ = false;
  std::optional<MultipartScanner> scanner_;
  std::optional<MultipartScan> scanned_;  // by MultipartLength
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_FORM_BODY_H_
