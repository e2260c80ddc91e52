#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk {

// One occurrence of a parameter. Raw bytes, no charset conversion.
struct FormField {
  FormField() = default;
  FormField(std::string_view field_name, std::string_view field_value)
      : name(field_name), value(field_value) {}

  std::string name;
  std::string value;
};

bool operator==(const FormField& a, const FormField& b);
bool operator!=(const FormField& a, const FormField& b);

// The fields in body order; a name may occur several times.
using Form = std::vector<FormField>;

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

// SplitContentType(header).type and FindParam(SplitContentType(header), name), without copying.
std::string_view MediaTypeOf(std::string_view header);
std::optional<std::string_view> ParamOf(std::string_view header, std::string_view name);

Form DecodeUrlEncoded(std::string_view body);

// The boundary parameter when it is 1 to 200 printable ASCII characters not ending in a space.
std::optional<std::string> MultipartBoundary(const MediaType& media);
// The same, of a Content-Type value, without copying.
std::optional<std::string_view> MultipartBoundaryOf(std::string_view content_type);

struct MultipartScan {
  // kTruncated: more bytes may still complete the body; kMalformed: no bytes can.
  enum class Status { kComplete, kTruncated, kMalformed };
  Status status = Status::kTruncated;
  std::size_t end = 0;     // kComplete: as MultipartEnd
  Form form;               // kComplete only, empty otherwise
  const char* error = "";  // otherwise: the FormError text DecodeMultipart would throw
};

// Frames and decodes the multipart body received so far in one walk, so it can run again on
// each arrival of bytes. An unacceptable boundary is kMalformed.
MultipartScan ScanMultipart(std::string_view received, std::string_view boundary);

// Index just past "--" boundary "--" of the closing boundary line, or npos while it has not
// arrived. Anything after that index (line end, epilogue) is not part of the form. A body that
// is already malformed ends where it stands: body.size(), and decoding it throws.
std::size_t MultipartEnd(std::string_view body, std::string_view boundary);

// Throws FormError for a malformed body or an unacceptable boundary.
Form DecodeMultipart(std::string_view body, std::string_view boundary);

}  // namespace vyk
