// Decoding a request body into a form: URL-encoded and multipart bodies, and the media type
// texts of the Content-Type header that say which.
#ifndef VYK_SERVICE_FORM_FORM_H_
#define VYK_SERVICE_FORM_FORM_H_

#include <cstddef>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk {

// One occurrence of a parameter: raw bytes, no charset conversion. Both texts are views, into
// the body the form was decoded from or into text its Form keeps.
struct FormField {
  std::string_view name;
  std::string_view value;
};

bool operator==(const FormField& a, const FormField& b);
bool operator!=(const FormField& a, const FormField& b);

// The fields of a form in body order; a name may occur several times. A decoded Form points
// into the body it came from, so the body must outlive it; text that decoding changed (URL
// escapes) is kept in the Form itself, which is why it moves but does not copy.
class Form {
 public:
  Form() = default;
  Form(std::initializer_list<FormField> fields) : fields_(fields) {}
  Form(Form&&) = default;
  Form& operator=(Form&&) = default;

  using const_iterator = std::vector<FormField>::const_iterator;
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const FormField& operator[](std::size_t i) const { return fields_[i]; }

  // The texts must outlive the Form.
  void Add(std::string_view name, std::string_view value) { fields_.push_back({name, value}); }

 private:
  // Both fill decoded_.
  friend Form DecodeUrlEncoded(std::string_view body);
  friend Form OwnedCopy(const Form& form);

  std::vector<FormField> fields_;
  std::list<std::string> decoded_;  // the decoded texts; a list, so that they never move
};

bool operator==(const Form& a, const Form& b);
bool operator!=(const Form& a, const Form& b);

// A Content-Type (or Content-Disposition) value is split at ";" outside double quotes into the
// media type and "name=value" parameters; names and values are trimmed, a value in double
// quotes loses them, segments without "=" are dropped.
// The media type, as sent (letter case kept).
std::string_view MediaTypeOf(std::string_view header);
// The first parameter of that name, letter case ignored.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a header and a name
std::optional<std::string_view> ParamOf(std::string_view header, std::string_view name);

// The Form points into `body`.
Form DecodeUrlEncoded(std::string_view body);

// A copy of `form` whose texts are its own, for when the request's buffers are gone.
Form OwnedCopy(const Form& form);

// The longest multipart boundary accepted.
constexpr std::size_t kMaxBoundary = 200;

// The boundary parameter of a Content-Type value when it is 1 to 200 printable ASCII characters
// not ending in a space.
std::optional<std::string_view> MultipartBoundaryOf(std::string_view content_type);

struct MultipartScan {
  // kTruncated: more bytes may still complete the body; kMalformed: no bytes can.
  enum class Status { kComplete, kTruncated, kMalformed };
  Status status = Status::kTruncated;
  std::size_t end = 0;     // kComplete: past "--" boundary "--" of the closing line; what
                           // follows (line end, epilogue) is not part of the form
  Form form;               // kComplete only, empty otherwise
  const char* error = "";  // otherwise: what is wrong, for the console
};

// Frames and decodes the multipart body received so far in one walk. An unacceptable boundary is
// kMalformed. The form points into `received`.
MultipartScan ScanMultipart(std::string_view received, std::string_view boundary);

// ScanMultipart over a body that arrives in pieces: each Scan is given all the bytes received so
// far (those of the last call, and more) and walks on from the part it stopped in, so a part is
// walked again only while it is incomplete. Bytes that arrive after a part cannot change how it
// decodes, so every Scan answers as ScanMultipart of the same bytes would.
class MultipartScanner {
 public:
  explicit MultipartScanner(std::string_view boundary) : boundary_(boundary) {}

  MultipartScan Scan(std::string_view received);

  // Where the walk stands: whether the first boundary line was found, and past the last boundary
  // line found (a closing one ends the body), with the fields of the parts before it, as offsets
  // into the body (the bytes may move between calls).
  struct FieldAt {
    std::size_t name, name_size, value, value_size;
  };
  struct Progress {
    bool found_line = false;
    bool closing = false;
    std::size_t line_end = 0;
    std::vector<FieldAt> fields;
  };

 private:
  std::string boundary_;
  Progress progress_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_FORM_FORM_H_
