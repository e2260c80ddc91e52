#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk {

// Parameter name -> its values in body order. Raw bytes, no charset conversion.
using Form = std::map<std::string, std::vector<std::string>, std::less<>>;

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

Form DecodeUrlEncoded(std::string_view body);

// The boundary parameter when it is 1 to 200 printable ASCII characters not ending in a space.
std::optional<std::string> MultipartBoundary(const MediaType& media);

// Index just past "--" boundary "--" of the closing boundary line, or npos while it has not
// arrived. Anything after that index (line end, epilogue) is not part of the form. A body that
// is already malformed ends where it stands: body.size(), and decoding it throws.
std::size_t MultipartEnd(std::string_view body, std::string_view boundary);

// Throws FormError for a malformed body or an unacceptable boundary.
Form DecodeMultipart(std::string_view body, std::string_view boundary);

}  // namespace vyk
