// Straightforward versions of the form layer's texts, for tests and fuzzers to hold the service's
// decoders to: a Content-Type split into copies, and multipart decoding that throws.
#ifndef VYK_TESTS_SUPPORT_FORM_REFERENCE_H_
#define VYK_TESTS_SUPPORT_FORM_REFERENCE_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/form/form.h"

namespace vyk {

class FormError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

struct MediaType {
  std::string type;  // as sent, letter case kept
  std::vector<std::pair<std::string, std::string>> params;
};

// Splits a Content-Type (or Content-Disposition) value at ";" outside double quotes. Names and
// values are trimmed; a value in double quotes loses them. Segments without "=" are dropped.
MediaType SplitContentType(std::string_view header);

// First parameter with that name, letter case ignored.
std::optional<std::string> FindParam(const MediaType& media, std::string_view name);

// The boundary parameter when it is 1 to 200 printable ASCII characters not ending in a space.
std::optional<std::string> MultipartBoundary(const MediaType& media);

// Index just past "--" boundary "--" of the closing boundary line, or npos while it has not
// arrived. A body that is already malformed ends where it stands: body.size().
std::size_t MultipartEnd(std::string_view body, std::string_view boundary);

// Throws FormError for a malformed or truncated body or an unacceptable boundary. The Form
// points into `body`.
Form DecodeMultipart(std::string_view body, std::string_view boundary);

}  // namespace vyk

#endif  // VYK_TESTS_SUPPORT_FORM_REFERENCE_H_
