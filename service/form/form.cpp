#include "service/form/form.h"

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <cstdint>
#include <cstring>

#include "service/form/hex_text.h"
#include "service/form/int_text.h"
#include "service/util/ascii.h"

namespace vyk {
namespace {

// Enough for every command's fields, so a usual form allocates its vector once.
constexpr std::size_t kExpectedFields = 16;

// The length is a constant, so the compare is expanded inline.
template <std::size_t N>
bool StartsWith(std::string_view text, const char (&prefix)[N]) {
  return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}

using boost::beast::iequals;

// Senders nearly always spell header names so; the compare ignoring case is the fallback.
bool IsHeaderName(std::string_view name, std::string_view usual, std::string_view lower) {
  return name == usual || iequals(name, lower);
}

// What the URL-encoded decoder stops at; every other byte is copied as it is.
enum UrlByte : std::uint8_t { kPlain = 0, kSeparator = 1, kEquals = 2, kEscape = 3 };

constexpr std::array<std::uint8_t, 256> kUrlBytes = [] {
  std::array<std::uint8_t, 256> table{};
  table['&'] = kSeparator;
  table[';'] = kSeparator;
  table['='] = kEquals;
  table['+'] = kEscape;
  table['%'] = kEscape;
  return table;
}();

// The index of the first byte at or after `at` that the URL-encoded decoder stops at, or
// text.size(). Four bytes a round: most of a body is plain.
std::size_t SkipPlain(std::string_view text, std::size_t at) {
  const auto plain = [&](std::size_t i) {
    return kUrlBytes[static_cast<unsigned char>(text[i])] == kPlain;
  };
  while (text.size() - at >= 4 && plain(at) && plain(at + 1) && plain(at + 2) && plain(at + 3)) {
    at += 4;
  }
  while (at < text.size() && plain(at)) ++at;
  return at;
}

// One pass gives the same result as "+" first and "%XX" after: a decoded byte is never
// looked at again. Writes at most text.size() bytes to `out`; returns how many.
std::size_t UrlDecodeInto(std::string_view text, char* out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out[written++] = ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out[written++] = static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out[written++] = c;
  }
  return written;
}

bool AcceptableBoundary(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= kMaxBoundary && boundary.back() != ' ' &&
         PrintableAscii(boundary);
}

// Content-Type as browsers and most clients send a form. A boundary after it that is bare and
// acceptable is the whole rest of the value, as the general split would find.
constexpr char kUsualMultipart[] = "multipart/form-data; boundary=";
constexpr std::size_t kMultipartTypeSize = 19;  // "multipart/form-data"

// The end of the segment starting at `start` of a header value split at ";" outside double
// quotes: the index of that ";" or value.size().
std::size_t SegmentEnd(std::string_view value, std::size_t start) {
  bool quoted = false;
  std::size_t i = start;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) break;
  }
  return i;
}

// The field name of a form-data disposition; nullopt for other dispositions.
std::optional<std::string_view> FieldName(std::string_view disposition) {
  if (!iequals(MediaTypeOf(disposition), "form-data")) return std::nullopt;
  return ParamOf(disposition, "name");
}

// Part headers as browsers send them, around the field name.
constexpr char kUsualHeadersStart[] = "Content-Disposition: form-data; name=\"";
constexpr char kUsualHeadersEnd[] = "\"\r\n\r\n";

// The bytes that end a field name in the usual part headers: its closing quote, or a line end
// that makes the part unusual.
constexpr std::array<bool, 256> kNameEnds = [] {
  std::array<bool, 256> table{};
  table['"'] = true;
  table['\n'] = true;
  return table;
}();

// What a line of a multipart body is. kUnknown: the buffer ends before that can be told, which
// only ever happens on its last line.
enum class LineKind { kContent, kUnknown, kDelimiter, kClosing };

struct BoundaryLine {
  LineKind kind = LineKind::kContent;
  std::size_t end = 0;  // past the line end of a delimiter, past "--" boundary "--" of a closing
};

bool IsBoundary(LineKind kind) {
  return kind == LineKind::kDelimiter || kind == LineKind::kClosing;
}

std::optional<std::uint64_t> ParseLength(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const auto text = ParseIntegerText(*header);
  if (!text || text->negative) return std::nullopt;
  const auto value = ToInt64(*text);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

MultipartScan Truncated(const char* error) {
  MultipartScan scan;
  scan.status = MultipartScan::Status::kTruncated;
  scan.error = error;
  return scan;
}

MultipartScan Malformed(const char* error) {
  MultipartScan scan;
  scan.status = MultipartScan::Status::kMalformed;
  scan.error = error;
  return scan;
}

// Walks a possibly incomplete body part by part so that framing and decoding agree, including
// on parts whose declared length covers text that looks like a boundary.
class MultipartWalk {
 public:
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): private, one caller
  MultipartWalk(std::string_view body, std::string_view boundary)
      : body_(body), boundary_(boundary) {}

  MultipartScan Run() const;

 private:
  BoundaryLine Classify(std::size_t at) const {
    // Nearly every line is told apart by its first byte, so that test is inline.
    if (at < body_.size() && body_[at] != '-') return {LineKind::kContent};
    return ClassifyDashed(at);
  }
  BoundaryLine ClassifyDashed(std::size_t at) const;
  // A boundary line that has wholly arrived and ends in CRLF or "--", as nearly all do.
  bool UsualBoundaryLine(std::size_t at, BoundaryLine* line) const {
    const std::size_t size = body_.size();
    const char* const data = body_.data();
    const std::size_t n = boundary_.size();
    if (size - at < n + 4 || data[at] != '-' || data[at + 1] != '-' ||
        (n != 0 && std::memcmp(data + at + 2, boundary_.data(), n) != 0)) {
      return false;
    }
    const char* const tail = data + at + 2 + n;
    if (tail[0] == '\r' && tail[1] == '\n') {
      *line = {LineKind::kDelimiter, at + n + 4};
      return true;
    }
    if (tail[0] == '-' && tail[1] == '-') {
      *line = {LineKind::kClosing, at + n + 4};
      return true;
    }
    return false;
  }
  // A part starting at `at` as browsers send it: the header line Content-Disposition:
  // form-data; name="..." and the empty line, both ended by CRLF, one line of content and a
  // usual boundary line. Gives what the general walk gives for it; false for any other part.
  bool UsualPart(std::size_t at, std::string_view* name, std::string_view* content,
                 BoundaryLine* next) const;
  // The first boundary line at or after the line starting at `at`; kUnknown when the buffer
  // ends first.
  BoundaryLine NextBoundaryLine(std::size_t at, std::size_t* line_start) const;
  std::size_t FindNewline(std::size_t from) const {
    if (from >= body_.size()) return std::string_view::npos;
    const void* found = std::memchr(body_.data() + from, '\n', body_.size() - from);
    if (found == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(found) - body_.data());
  }

  std::string_view body_;
  std::string_view boundary_;
};

BoundaryLine MultipartWalk::ClassifyDashed(std::size_t at) const {
  const std::size_t size = body_.size();
  const char* const data = body_.data();
  if (at >= size) return {LineKind::kUnknown};
  if (BoundaryLine line; UsualBoundaryLine(at, &line)) return line;
  if (data[at] != '-') return {LineKind::kContent};
  if (at + 1 >= size) return {LineKind::kUnknown};
  if (data[at + 1] != '-') return {LineKind::kContent};
  std::size_t p = at + 2;
  // Only as much of the boundary as has arrived can be compared.
  const std::size_t arrived = std::min(boundary_.size(), size - p);
  if (arrived != 0 && std::memcmp(data + p, boundary_.data(), arrived) != 0) {
    return {LineKind::kContent};
  }
  if (arrived < boundary_.size()) return {LineKind::kUnknown};
  p += arrived;
  if (p >= size) return {LineKind::kUnknown};
  if (data[p] == '-') {
    if (p + 1 >= size) return {LineKind::kUnknown};
    if (data[p + 1] == '-') return {LineKind::kClosing, p + 2};
    return {LineKind::kContent};
  }
  while (p < size && (data[p] == ' ' || data[p] == '\t')) ++p;  // transport padding
  if (p >= size) return {LineKind::kUnknown};
  if (data[p] == '\n') return {LineKind::kDelimiter, p + 1};
  if (data[p] == '\r') {
    if (p + 1 >= size) return {LineKind::kUnknown};
    if (data[p + 1] == '\n') return {LineKind::kDelimiter, p + 2};
  }
  return {LineKind::kContent};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): private, one caller
bool MultipartWalk::UsualPart(std::size_t at, std::string_view* name, std::string_view* content,
                              BoundaryLine* next) const {
  const std::string_view rest = body_.substr(at);
  if (!StartsWith(rest, kUsualHeadersStart)) return false;
  const char* const first = rest.data() + sizeof(kUsualHeadersStart) - 1;
  const char* const last = rest.data() + rest.size();
  // A line end inside the quotes would end the header line there.
  const char* close = first;
  while (close != last && !kNameEnds[static_cast<unsigned char>(*close)]) ++close;
  if (!StartsWith(std::string_view(close, static_cast<std::size_t>(last - close)),
                  kUsualHeadersEnd)) {
    return false;
  }
  const std::size_t start =
      static_cast<std::size_t>(close - body_.data()) + sizeof(kUsualHeadersEnd) - 1;
  // Content starting with "-" might be a boundary line itself.
  if (start >= body_.size() || body_[start] == '-') return false;
  const std::size_t newline = FindNewline(start);
  if (newline == std::string_view::npos || !UsualBoundaryLine(newline + 1, next)) return false;
  const std::size_t end = newline > start && body_[newline - 1] == '\r' ? newline - 1 : newline;
  *name = std::string_view(first, static_cast<std::size_t>(close - first));
  *content = body_.substr(start, end - start);
  return true;
}

BoundaryLine MultipartWalk::NextBoundaryLine(std::size_t at, std::size_t* line_start) const {
  while (true) {
    const BoundaryLine line = Classify(at);
    if (line.kind != LineKind::kContent) {
      *line_start = at;
      return line;
    }
    const std::size_t newline = FindNewline(at);
    if (newline == std::string_view::npos) return {LineKind::kUnknown};
    at = newline + 1;
  }
}

MultipartScan MultipartWalk::Run() const {
  const std::size_t size = body_.size();
  std::size_t line_start = 0;
  BoundaryLine line = NextBoundaryLine(0, &line_start);
  if (line.kind == LineKind::kUnknown) return Truncated("multipart body without a boundary line");

  constexpr const char* kUnclosed = "multipart body without a closing boundary line";
  Form form;
  form.Reserve(kExpectedFields);
  while (line.kind != LineKind::kClosing) {
    std::size_t pos = line.end;
    std::string_view usual_name;
    std::string_view content;
    if (UsualPart(pos, &usual_name, &content, &line)) {
      form.Add(usual_name, content);
      continue;
    }
    std::optional<std::string_view> disposition;
    std::optional<std::string_view> length;
    while (true) {
      // The empty line that ends the headers is never a boundary line.
      if (pos < size && body_[pos] == '\n') {
        pos += 1;
        break;
      }
      if (pos + 1 < size && body_[pos] == '\r' && body_[pos + 1] == '\n') {
        pos += 2;
        break;
      }
      // Past the buffer end there is no newline either, so only a "-" needs a closer look.
      if (pos < size && body_[pos] == '-' && IsBoundary(Classify(pos).kind)) {
        return Malformed("multipart part headers without an end");
      }
      const std::size_t newline = FindNewline(pos);
      if (newline == std::string_view::npos) return Truncated(kUnclosed);
      std::string_view header = body_.substr(pos, newline - pos);
      pos = newline + 1;
      // Never empty: a line end right at `pos` ended the headers above.
      if (header.back() == '\r') header.remove_suffix(1);
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = TrimAsciiSpace(header.substr(0, colon));
      if (!disposition && IsHeaderName(name, "Content-Disposition", "content-disposition")) {
        disposition = TrimAsciiSpace(header.substr(colon + 1));
      } else if (!length && IsHeaderName(name, "Content-Length", "content-length")) {
        length = TrimAsciiSpace(header.substr(colon + 1));
      }
    }
    if (!disposition) return Malformed("multipart part without Content-Disposition");

    if (const auto declared = ParseLength(length)) {
      if (*declared > size - pos) return Truncated(kUnclosed);
      content = body_.substr(pos, static_cast<std::size_t>(*declared));
      std::size_t next = pos + content.size();
      if (next < size && body_[next] == '\n') {
        next += 1;
      } else if (next < size && body_[next] == '\r') {
        if (next + 1 >= size) return Truncated(kUnclosed);
        if (body_[next + 1] == '\n') next += 2;
      }
      // What follows the counted bytes up to the next boundary line is not part of the value.
      std::size_t ignored = 0;
      line = NextBoundaryLine(next, &ignored);
      if (line.kind == LineKind::kUnknown) return Truncated(kUnclosed);
    } else {
      std::size_t content_end = 0;
      line = NextBoundaryLine(pos, &content_end);
      if (line.kind == LineKind::kUnknown) return Truncated(kUnclosed);
      // The line end before a boundary line belongs to the boundary.
      if (content_end > pos) {
        --content_end;
        if (content_end > pos && body_[content_end - 1] == '\r') --content_end;
      }
      content = body_.substr(pos, content_end - pos);
    }

    if (const auto name = FieldName(*disposition)) form.Add(*name, content);
  }
  MultipartScan scan;
  scan.status = MultipartScan::Status::kComplete;
  scan.end = line.end;
  scan.form = std::move(form);
  return scan;
}

}  // namespace

bool operator==(const FormField& a, const FormField& b) {
  return a.name == b.name && a.value == b.value;
}

bool operator!=(const FormField& a, const FormField& b) { return !(a == b); }

bool operator==(const Form& a, const Form& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator!=(const Form& a, const Form& b) { return !(a == b); }

std::string_view MediaTypeOf(std::string_view header) {
  if (StartsWith(header, kUsualMultipart)) return header.substr(0, kMultipartTypeSize);
  return TrimAsciiSpace(header.substr(0, SegmentEnd(header, 0)));
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a header and a name
std::optional<std::string_view> ParamOf(std::string_view header, std::string_view name) {
  std::size_t end = SegmentEnd(header, 0);
  while (end < header.size()) {
    const std::size_t start = end + 1;
    end = SegmentEnd(header, start);
    const std::string_view segment = header.substr(start, end - start);
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) continue;
    if (!iequals(TrimAsciiSpace(segment.substr(0, eq)), name)) continue;
    std::string_view value = TrimAsciiSpace(segment.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> MultipartBoundaryOf(std::string_view content_type) {
  if (StartsWith(content_type, kUsualMultipart)) {
    const std::string_view rest = content_type.substr(sizeof(kUsualMultipart) - 1);
    // No blank, quote or ";": nothing to trim, unquote or split.
    if (!rest.empty() && rest.size() <= kMaxBoundary && PrintableAscii(rest, ' ', '"', ';')) {
      return rest;
    }
  }
  const auto boundary = ParamOf(content_type, "boundary");
  if (!boundary || !AcceptableBoundary(*boundary)) return std::nullopt;
  return boundary;
}

Form DecodeUrlEncoded(std::string_view body) {
  Form form;
  // Each field takes at least one byte and a separator, so small bodies never reallocate.
  form.Reserve(std::min((body.size() + 1) / 2, kExpectedFields));
  const std::size_t size = body.size();
  // Decoding never lengthens a text, so the decoded texts fit in the body's size.
  std::size_t decoded = 0;
  const auto decode = [&](std::string_view text) {
    if (!form.decoded_) form.decoded_ = std::make_unique<char[]>(size);
    char* const start = form.decoded_.get() + decoded;
    const std::size_t length = UrlDecodeInto(text, start);
    decoded += length;
    return std::string_view(start, length);
  };
  std::size_t start = 0;
  while (start <= size) {
    std::size_t eq = std::string_view::npos;
    bool escaped_name = false;
    bool escaped_value = false;
    std::size_t end = start;
    for (;; ++end) {
      end = SkipPlain(body, end);
      if (end == size) break;
      const std::uint8_t kind = kUrlBytes[static_cast<unsigned char>(body[end])];
      if (kind == kSeparator) break;
      if (eq == std::string_view::npos && kind == kEquals) {
        eq = end;
      } else if (kind == kEscape) {
        (eq == std::string_view::npos ? escaped_name : escaped_value) = true;
      }
    }
    if (end > start) {
      const bool has_value = eq != std::string_view::npos;
      const std::string_view name = body.substr(start, (has_value ? eq : end) - start);
      const std::string_view value =
          has_value ? body.substr(eq + 1, end - eq - 1) : std::string_view();
      form.Add(escaped_name ? decode(name) : name, escaped_value ? decode(value) : value);
    }
    start = end + 1;
  }
  return form;
}

MultipartScan ScanMultipart(std::string_view received, std::string_view boundary) {
  if (!AcceptableBoundary(boundary)) return Malformed("unacceptable multipart boundary");
  return MultipartWalk(received, boundary).Run();
}

}  // namespace vyk
