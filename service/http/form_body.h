// The body of a form request as the router announced it: URL-encoded of a known length, or
// multipart under a boundary, complete once the closing boundary line is in. A multipart body is
// decoded while its end is looked for, each part once it has all arrived, and the result kept.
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
  void ExpectUrlEncoded(std::size_t length) {
    multipart_ = false;
    for_console_ = false;
    for_access_ = false;
    length_ = length;
  }
  void ExpectMultipart(std::string_view boundary) {
    multipart_ = true;
    for_console_ = false;
    for_access_ = false;
    scanner_.emplace(boundary);
  }
  // After ExpectUrlEncoded: the form is a decision for the console (consent.h), not a command.
  void ForConsole() { for_console_ = true; }
  // After ExpectUrlEncoded: the form is a page's question for /access (access.h).
  void ForAccess() { for_access_ = true; }

  bool multipart() const { return multipart_; }
  // Whether the form is a decision for the console.
  bool decision() const { return for_console_; }
  bool access() const { return for_access_; }
  // Of a URL-encoded body.
  std::size_t length() const { return length_; }

  // Of a multipart body, with all bytes received so far: its length once it is complete (or once
  // no more bytes can make it decode), npos while more are needed.
  std::size_t MultipartLength(std::string_view received);

  // The form in `body`, the bytes the length above covers; nullopt, with the reason in `error`,
  // for a multipart body that does not decode. The form's texts may be views into `body`.
  std::optional<Form> Decode(std::string_view body, std::string_view& error);

 private:
  bool multipart_ = false;
  bool for_console_ = false;
  bool for_access_ = false;
  std::size_t length_ = 0;
  std::optional<MultipartScanner> scanner_;
  std::optional<MultipartScan> scanned_;  // by MultipartLength
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_FORM_BODY_H_
