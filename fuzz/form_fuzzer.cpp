// Form decoding and parameter lookups against the straightforward reference versions in
// tests/support/form_reference.h. The input is a boundary (its first line) and a body (the rest).
//
// What must hold for every input:
// - ScanMultipart gives the reference walk's status, end, error text and fields, on the body and
//   on some of its prefixes; an unacceptable boundary is malformed; MultipartEnd and
//   DecodeMultipart say the same as the reference;
// - a complete scan is truncated on every prefix shorter than its end that is tried, and the
//   same on the body cut at its end or with more bytes after it; a malformed body stays
//   malformed, with the same error, whatever follows;
// - DecodeUrlEncoded never throws and gives the reference's fields in body order;
// - on every decoded form, FindText, RequireText, IntParam, ByteParam, LibraryIntParam and
//   KeyGroup give what joining the values and the integer text rules give, errors included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/commands/params.h"
#include "service/form/form.h"
#include "service/form/hex_text.h"
#include "service/form/int_text.h"
#include "tests/support/form_reference.h"

namespace {

using vyk::Form;
using vyk::MultipartScan;
using Status = MultipartScan::Status;

// Ends the process on a broken rule, so the fuzzing engine keeps the input as a crash. Unlike
// assert, it still works in a build with NDEBUG.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Fields as copies, so that the reference decoders below need not keep their texts alive.
using Fields = std::vector<std::pair<std::string, std::string>>;

Fields FieldsOf(const Form& form) {
  Fields fields;
  for (const vyk::FormField& field : form) fields.emplace_back(field.name, field.value);
  return fields;
}

// A MultipartScan with its fields copied.
struct Scan {
  // Starts as truncated with no end and no fields. Walk replaces these only once the closing line
  // is found.
  Status status = Status::kTruncated;
  std::size_t end = 0;
  Fields form;
  // A view, not a copy: the reference errors are string literals, so it stays valid after Ended
  // and Walk return.
  std::string_view error;
};

Scan ScanOf(const MultipartScan& scan) {
  return {scan.status, scan.end, FieldsOf(scan.form), scan.error};
}

// Errors are compared by their characters, not by pointer. A failed walk has end 0 and no fields,
// so the scan under test must also leave no partial fields behind.
bool operator==(const Scan& a, const Scan& b) {
  return a.status == b.status && a.end == b.end && a.form == b.form && a.error == b.error;
}

// The decoders as they were before they were made fast: line by line, byte by byte.
namespace reference {

// Tests for empty before each front() or back(), so a text of nothing but spaces shrinks to an
// empty view instead of reading outside it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && vyk::IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && vyk::IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Changes only A to Z, whatever the locale; bytes above 0x7F pass through as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Never fails: a '%' without two hex digits after it is kept as plain text, so "%4" and "%zz" come
// out unchanged.
std::string UrlDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && vyk::HexDigitValue(text[i + 1]) >= 0 &&
               vyk::HexDigitValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, 'A'. The decoded byte is not looked at again, so "%2541"
      // gives "%41" and not "A".
      out +=
          static_cast<char>(vyk::HexDigitValue(text[i + 1]) * 16 + vyk::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on '&' and ';' before decoding, so an escaped separator such as "%26" stays inside its
// field. "a=1&&b" gives a with "1" and b with an empty value; the empty pair between them is
// dropped.
Fields DecodeUrlEncoded(std::string_view body) {
  Fields form;
  std::size_t start = 0;
  // start may equal the size: substr then gives an empty pair, which is skipped, and start moves
  // past the end. An empty body therefore gives no fields.
  while (start <= body.size()) {
    std::size_t end = start;
    while (end < body.size() && body[end] != '&' && body[end] != ';') ++end;
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Only the first '=' splits the pair, so "a=b=c" has the value "b=c". With no '=' at all,
      // the whole pair is the name.
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      form.emplace_back(UrlDecode(pair.substr(0, eq)), UrlDecode(value));
    }
    start = end + 1;
  }
  return form;
}

bool AcceptableBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 200 || boundary.back() == ' ') return false;
  for (const char c : boundary) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
    // below 0x20, or above 0x7E.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// kUnknown means the bytes ran out before the line could be told apart, so later bytes may still
// make it a boundary line. Walk turns it into kTruncated, never into content.
enum class LineKind { kContent, kUnknown, kDelimiter, kClosing };

struct BoundaryLine {
  LineKind kind = LineKind::kContent;
  // Offset just past the boundary line. For a closing line that is past its final "--", not past
  // any line break after it. Other kinds leave it 0.
  std::size_t end = 0;
};

// Decides what the line starting at `at` is, using only the bytes that have arrived. `at` must be
// the start of a line and at most the body's size.
BoundaryLine ClassifyLine(std::string_view body, std::size_t at, std::string_view boundary) {
  const std::size_t size = body.size();
  std::size_t p = at;
  for (int i = 0; i < 2; ++i, ++p) {
    if (p >= size) return {LineKind::kUnknown};
    if (body[p] != '-') return {LineKind::kContent};
  }
  // Compares as much of the boundary as is there. With the boundary "abc", "--ab" is still
  // unknown, while "--ax" is already content.
  const std::string_view arrived = body.substr(p, boundary.size());
  if (arrived != boundary.substr(0, arrived.size())) return {LineKind::kContent};
  if (arrived.size() < boundary.size()) return {LineKind::kUnknown};
  p += boundary.size();
  if (p >= size) return {LineKind::kUnknown};
  if (body[p] == '-') {
    if (p + 1 >= size) return {LineKind::kUnknown};
    // What follows the second "--" does not matter. With the boundary "abc" at offset 0, p is 5
    // here and the end is 7.
    if (body[p + 1] == '-') return {LineKind::kClosing, p + 2};
    return {LineKind::kContent};
  }
  while (p < size && (body[p] == ' ' || body[p] == '\t')) ++p;
  if (p >= size) return {LineKind::kUnknown};
  if (body[p] == '\n') return {LineKind::kDelimiter, p + 1};
  // A '\r' as the last byte could still become a line end, so it is unknown. Followed by anything
  // but '\n', it makes the line content.
  if (body[p] == '\r') {
    if (p + 1 >= size) return {LineKind::kUnknown};
    if (body[p + 1] == '\n') return {LineKind::kDelimiter, p + 2};
  }
  return {LineKind::kContent};
}

bool IsBoundary(LineKind kind) {
  return kind == LineKind::kDelimiter || kind == LineKind::kClosing;
}

// Goes line by line from `at`, which must be a line start, to the first line that is not content.
// *line_start is set only when such a line is found; if the last line has no '\n', it is left
// alone.
BoundaryLine NextBoundaryLine(std::string_view body, std::size_t at, std::string_view boundary,
                              std::size_t* line_start) {
  while (true) {
    const BoundaryLine line = ClassifyLine(body, at, boundary);
    if (line.kind != LineKind::kContent) {
      *line_start = at;
      return line;
    }
    const std::size_t newline = body.find('\n', at);
    if (newline == std::string_view::npos) return {LineKind::kUnknown};
    at = newline + 1;
  }
}

// Gives nothing for a header that is absent, not an integer, negative or too large for ToInt64.
// Walk then looks for the next boundary line as if no length had been declared.
std::optional<std::uint64_t> ParseLength(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const auto text = vyk::ParseIntegerText(*header);
  if (!text || text->negative) return std::nullopt;
  const auto value = vyk::ToInt64(*text);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

Scan Ended(Status status, const char* error) {
  Scan scan;
  scan.status = status;
  scan.error = error;
  return scan;
}

// Reads one part per pass of the outer loop, which starts on a delimiter line and ends with `line`
// on the boundary line after the part. Lines before the first boundary are skipped. A body that
// begins with the closing line is complete with no fields.
Scan Walk(std::string_view body, std::string_view boundary) {
  std::size_t line_start = 0;
  BoundaryLine line = NextBoundaryLine(body, 0, boundary, &line_start);
  if (line.kind == LineKind::kUnknown) {
    return Ended(Status::kTruncated, "multipart body without a boundary line");
  }
  constexpr const char* kUnclosed = "multipart body without a closing boundary line";
  Fields form;
  while (line.kind != LineKind::kClosing) {
    std::size_t pos = line.end;
    std::optional<std::string_view> disposition;
    std::optional<std::string_view> length;
    while (true) {
      // Classified before looking for '\n', because a closing line counts without one. A boundary
      // line among the headers is thus malformed even at the very end of the body, and more bytes
      // cannot change that.
      const LineKind kind = ClassifyLine(body, pos, boundary).kind;
      if (IsBoundary(kind))
        return Ended(Status::kMalformed, "multipart part headers without an end");
      const std::size_t newline = body.find('\n', pos);
      if (kind == LineKind::kUnknown || newline == std::string_view::npos) {
        return Ended(Status::kTruncated, kUnclosed);
      }
      std::string_view header = body.substr(pos, newline - pos);
      // Drops one '\r', so a blank line ends the headers whether lines end in "\r\n" or in "\n".
      if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
      if (header.empty()) {
        pos = newline + 1;
        break;
      }
      const std::size_t colon = header.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = Trim(header.substr(0, colon));
        const std::string_view value = Trim(header.substr(colon + 1));
        // The first header of each name wins; later duplicates are ignored, as are lines without a
        // colon.
        if (!disposition && EqualsNoCase(name, "content-disposition")) disposition = value;
        if (!length && EqualsNoCase(name, "content-length")) length = value;
      }
      pos = newline + 1;
    }
    // Tested before the content is read, so such a part is malformed even when its content is cut
    // short.
    if (!disposition) {
      return Ended(Status::kMalformed, "multipart part without Content-Disposition");
    }
    std::string_view content;
    // With a usable length the content is taken by count, so it may hold text that looks like a
    // boundary line.
    if (const auto declared = ParseLength(length)) {
      // pos is never past the end, so the subtraction cannot wrap. Once this holds, the length
      // fits std::size_t and the cast below loses nothing.
      if (*declared > body.size() - pos) return Ended(Status::kTruncated, kUnclosed);
      content = body.substr(pos, static_cast<std::size_t>(*declared));
      std::size_t next = pos + content.size();
      // Steps over one line break so the search begins at a line start: content of 3 bytes at 40
      // ends at 43, and a "\r\n" there moves next to 45. Without a line break, a boundary may
      // follow the content directly.
      if (next < body.size() && body[next] == '\n') {
        next += 1;
      } else if (next < body.size() && body[next] == '\r') {
        if (next + 1 >= body.size()) return Ended(Status::kTruncated, kUnclosed);
        if (body[next + 1] == '\n') next += 2;
      }
      std::size_t ignored = 0;
      line = NextBoundaryLine(body, next, boundary, &ignored);
      if (line.kind == LineKind::kUnknown) return Ended(Status::kTruncated, kUnclosed);
    } else {
      std::size_t content_end = 0;
      line = NextBoundaryLine(body, pos, boundary, &content_end);
      if (line.kind == LineKind::kUnknown) return Ended(Status::kTruncated, kUnclosed);
      // The line break before a boundary line belongs to the boundary, not the content. For
      // "hi\r\n" at 40, content_end goes from 44 to 42. If it equals pos the part is empty, and
      // stepping back would run into the headers.
      if (content_end > pos) {
        --content_end;
        if (content_end > pos && body[content_end - 1] == '\r') --content_end;
      }
      content = body.substr(pos, content_end - pos);
    }
    const vyk::MediaType media = vyk::SplitContentType(*disposition);
    // A part of another type, or without a name, is dropped without an error and the walk goes on.
    // Repeated names stay separate fields in body order.
    if (EqualsNoCase(media.type, "form-data")) {
      if (auto name = vyk::FindParam(media, "name")) form.emplace_back(*name, content);
    }
  }
  Scan scan;
  scan.status = Status::kComplete;
  scan.end = line.end;
  scan.form = std::move(form);
  return scan;
}

// npos says that more bytes may still complete the body. A malformed one gives the whole size,
// since nothing that follows can repair it.
std::size_t MultipartEnd(std::string_view body, std::string_view boundary) {
  const Scan scan = Walk(body, boundary);
  if (scan.status == Status::kComplete) return scan.end;
  if (scan.status == Status::kTruncated) return std::string_view::npos;
  return body.size();
}

// Joins the values of every field with this name in body order: "a=1&b=2&a=3" gives "13" for a. A
// field with an empty value gives an empty text, which is not the same as no field.
std::optional<std::string> TextValue(const Form& form, std::string_view name) {
  std::optional<std::string> joined;
  for (const vyk::FormField& field : form) {
    if (field.name == name) joined = joined.value_or("") + std::string(field.value);
  }
  return joined;
}

}  // namespace reference

bool SameScan(const MultipartScan& a, const MultipartScan& b) { return ScanOf(a) == ScanOf(b); }

void CheckScan(std::string_view body, std::string_view boundary) {
  const MultipartScan scan = vyk::ScanMultipart(body, boundary);
  // The walk is not run here: its line rules count on a boundary that is not empty and has no line
  // ends.
  if (!reference::AcceptableBoundary(boundary)) {
    Check(scan.status == Status::kMalformed && scan.form.empty() &&
              std::string_view(scan.error) == "unacceptable multipart boundary",
          "ScanMultipart with an unacceptable boundary");
    return;
  }
  Check(ScanOf(scan) == reference::Walk(body, boundary), "ScanMultipart differs from the walk");
}

// What a parameter function gives, or its error text.
template <typename Call>
std::string Outcome(Call call) {
  // The "value " and "error " prefixes keep a value that reads like an error text from matching a
  // real error. Any exception other than CommandError passes through uncaught and ends the run.
  try {
    return "value " + call();
  } catch (const vyk::CommandError& error) {
    return std::string("error ") + error.what();
  }
}

// As what() shows it: up to a NUL byte of the name.
std::string Failure(std::string_view name, std::string_view why) {
  const std::string text = "error '" + std::string(name) + "'" + std::string(why);
  // Building the result from c_str() cuts it at the first NUL, so a name holding one also loses
  // the closing quote and the reason.
  return text.c_str();
}

// What the integer parameter functions give, from the joined text and the integer text rules.
std::string ExpectedInteger(const Form& form, std::string_view name,
                            std::string (*show)(const vyk::IntegerText&)) {
  // The order of the tests is part of what is checked: missing first, then not an integer, then
  // out of range. An empty text from `show` stands for out of range, as ShowLibraryInt gives it.
  const std::optional<std::string> joined = reference::TextValue(form, name);
  if (!joined) return Failure(name, "");
  const std::optional<vyk::IntegerText> integer = vyk::ParseIntegerText(*joined);
  if (!integer) return Failure(name, " is not an integer");
  const std::string shown = show(*integer);
  return shown.empty() ? Failure(name, " is outside the 32-bit range") : "value " + shown;
}

// Works on the digits as text, so a number longer than any integer type can still be compared.
std::string ShowInteger(const vyk::IntegerText& value) {
  return (value.negative ? "-" : "") + value.digits;
}

// Has no out-of-range outcome: ByteParam is expected to give the low byte of any integer, however
// large.
std::string ShowByte(const vyk::IntegerText& value) { return std::to_string(vyk::LowByte(value)); }

std::string ShowLibraryInt(const vyk::IntegerText& value) {
  const std::optional<std::int32_t> narrowed = vyk::ToLibraryInt(value);
  return narrowed ? std::to_string(*narrowed) : std::string();
}

void CheckParams(const Form& form) {
  constexpr std::string_view kKeys[] = {"key1", "key2", "key3", "key4", "key5", "key6"};
  std::vector<std::string_view> names(std::begin(kKeys), std::end(kKeys));
  names.push_back("data");
  // Adds the names of up to eight fields of the form itself, so lookups also succeed on names the
  // input made up. The fixed names mostly test the missing case.
  for (std::size_t i = 0; i < form.size() && i < 8; ++i) names.push_back(form[i].name);

  for (const std::string_view name : names) {
    const std::optional<std::string> joined = reference::TextValue(form, name);
    // Declared outside the call because the view FindText returns may point into it, and must last
    // through the comparison.
    std::string scratch;
    const std::optional<std::string_view> found = vyk::FindText(form, name, scratch);
    Check(found.has_value() == joined.has_value() && (!found || *found == *joined), "FindText");
    Check(Outcome([&] {
            std::string buffer;
            return std::string(vyk::RequireText(form, name, buffer));
          }) == (joined ? "value " + *joined : Failure(name, "")),
          "RequireText");
    Check(Outcome([&] { return ShowInteger(vyk::IntParam(form, name)); }) ==
              ExpectedInteger(form, name, ShowInteger),
          "IntParam");
    Check(Outcome([&] { return std::to_string(vyk::ByteParam(form, name)); }) ==
              ExpectedInteger(form, name, ShowByte),
          "ByteParam");
    Check(Outcome([&] { return std::to_string(vyk::LibraryIntParam(form, name)); }) ==
              ExpectedInteger(form, name, ShowLibraryInt),
          "LibraryIntParam");
  }

  // key1..key6 in order, the first failure reported.
  std::string key = "value ";
  for (const std::string_view name : kKeys) {
    // Stops at the first key that fails, so a form lacking key2 and key5 must report key2. The
    // keys 1 to 6 in order give "value 1,2,3,4,5,6,".
    const std::string byte = ExpectedInteger(form, name, ShowByte);
    if (byte.rfind("error", 0) == 0) {
      key = byte;
      break;
    }
    key += byte.substr(std::string_view("value ").size()) + ",";
  }
  Check(Outcome([&] {
          std::string bytes;
          for (const std::uint8_t byte : vyk::KeyGroup(form)) bytes += std::to_string(byte) + ",";
          return bytes;
        }) == key,
        "KeyGroup");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  // Without a '\n' the whole input is the boundary and the body is empty. A '\r' before the '\n'
  // stays in the boundary and makes it unacceptable.
  const std::string_view boundary = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  // The service walks a body only with an acceptable boundary; any other is malformed at once.
  Check(vyk::MultipartEnd(body, boundary) == (reference::AcceptableBoundary(boundary)
                                                  ? reference::MultipartEnd(body, boundary)
                                                  : body.size()),
        "MultipartEnd differs from the walk");

  // The first line as a Content-Type value: the copying and the non-copying readers agree.
  const vyk::MediaType media = vyk::SplitContentType(boundary);
  Check(vyk::MediaTypeOf(boundary) == media.type, "MediaTypeOf differs from SplitContentType");
  for (const std::string_view name : {"boundary", "name", "charset"}) {
    const auto copied = vyk::FindParam(media, name);
    const auto viewed = vyk::ParamOf(boundary, name);
    Check(copied.has_value() == viewed.has_value() && (!copied || *copied == *viewed),
          "ParamOf differs from FindParam");
  }
  const auto copied_boundary = vyk::MultipartBoundary(media);
  const auto viewed_boundary = vyk::MultipartBoundaryOf(boundary);
  Check(copied_boundary.has_value() == viewed_boundary.has_value() &&
            (!copied_boundary || *copied_boundary == *viewed_boundary),
        "MultipartBoundaryOf differs from MultipartBoundary");
  CheckScan(body, boundary);
  const MultipartScan scan = vyk::ScanMultipart(body, boundary);
  // Both ways out are checked: returning is right only for a complete scan, throwing only for any
  // other, with the same error text.
  try {
    const Form decoded = vyk::DecodeMultipart(body, boundary);
    Check(scan.status == Status::kComplete && decoded == scan.form,
          "DecodeMultipart decodes what the scan does not");
  } catch (const vyk::FormError& error) {
    Check(scan.status != Status::kComplete && std::string_view(error.what()) == scan.error,
          "DecodeMultipart refuses what the scan decodes, or with another text");
  }

  // Prefixes: the end, the middle and a point the input chooses.
  const std::size_t chosen = size == 0 ? 0 : data[size - 1] * body.size() / 256;
  // One byte short of the end is the closest a prefix gets to complete. The chosen cut scales the
  // input's last byte to the body: 128 with 100 bytes gives 50.
  for (const std::size_t cut : {scan.end > 0 ? scan.end - 1 : 0, body.size() / 2, chosen}) {
    const std::string_view prefix = body.substr(0, cut);
    CheckScan(prefix, boundary);
    // The middle and the chosen cut can lie at or past the end, where the prefix is still
    // complete; those are only compared with the walk.
    if (scan.status == Status::kComplete && cut < scan.end) {
      Check(vyk::ScanMultipart(prefix, boundary).status == Status::kTruncated,
            "a prefix of a complete body is not truncated");
    }
  }
  // Adds a closing line of its own: it must neither move the end of a complete body nor rescue a
  // malformed one.
  const std::string extended = std::string(body) + "\r\n--" + std::string(boundary) + "--\r\n";
  if (scan.status == Status::kComplete) {
    Check(SameScan(vyk::ScanMultipart(body.substr(0, scan.end), boundary), scan),
          "the body cut at its end scans otherwise");
    Check(SameScan(vyk::ScanMultipart(extended, boundary), scan),
          "bytes after the end change the scan");
    CheckParams(scan.form);
  } else if (scan.status == Status::kMalformed) {
    Check(SameScan(vyk::ScanMultipart(extended, boundary), scan),
          "bytes after a malformed body change the scan");
  }

  Form url;
  try {
    url = vyk::DecodeUrlEncoded(body);
  } catch (...) {
    // Turns any exception into a named failure, since this decoder must accept every body.
    Check(false, "DecodeUrlEncoded throws");
  }
  Check(FieldsOf(url) == reference::DecodeUrlEncoded(body),
        "DecodeUrlEncoded differs from the reference");
  // Runs whatever the multipart scan gave, so the parameter checks are reached even when the first
  // line is no usable boundary.
  CheckParams(url);
  return 0;
}
