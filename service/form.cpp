/*
 * Decodes URL-encoded and multipart form bodies into a Form, and finds where a multipart body that
 * is still arriving ends. MultipartEnd and DecodeMultipart run the same Walk, the first without a
 * form and the second with one, so both see the same parts. Walk moves from boundary line to
 * boundary line with ClassifyLine, which also tells when the bytes received so far do not settle
 * what a line is. That case becomes a truncated result, kept apart from a malformed one because
 * more data can still cure it.
 */
#include "service/form.h"

#include <algorithm>
#include <cstdint>

#include "service/hex_to_byte.h"
#include "service/int_text.h"

namespace vyk {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// One pass gives the same result as "+" first and "%XX" after: a decoded byte is never
// looked at again.
std::string UrlDecode(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '+' || c == '%'; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter J.
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits after it, as in "100%" or "%zz", stays as text and does not
      // fail the form.
      out += c;
    }
  }
  return out;
}

bool AcceptableBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 200 || boundary.back() == ' ') return false;
  for (const char c : boundary) {
    // Where char is signed, bytes above 0x7F are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// What a line of a multipart body is. kUnknown: the buffer ends before that can be told, which
// only ever happens on its last line.
enum class LineKind { kContent, kUnknown, kDelimiter, kClosing };

struct BoundaryLine {
  LineKind kind = LineKind::kContent;
  std::size_t end = 0;  // past the line end of a delimiter, past "--" boundary "--" of a closing
};

// `at` must be the start of a line. With boundary "ab", "--ab" and CRLF at 0 is a delimiter with
// end 6, "--ab--" is a closing line with end 6, and "--a" at the buffer's end is still unknown.
BoundaryLine ClassifyLine(std::string_view body, std::size_t at, std::string_view boundary) {
  const std::size_t size = body.size();
  std::size_t p = at;
  for (int i = 0; i < 2; ++i, ++p) {
    if (p >= size) return {LineKind::kUnknown};
    if (body[p] != '-') return {LineKind::kContent};
  }
  // Only as much of the boundary as has arrived can be compared.
  const std::string_view arrived = body.substr(p, boundary.size());
  if (arrived != boundary.substr(0, arrived.size())) return {LineKind::kContent};
  if (arrived.size() < boundary.size()) return {LineKind::kUnknown};
  p += boundary.size();
  if (p >= size) return {LineKind::kUnknown};
  if (body[p] == '-') {
    if (p + 1 >= size) return {LineKind::kUnknown};
    if (body[p + 1] == '-') return {LineKind::kClosing, p + 2};
    return {LineKind::kContent};
  }
  while (p < size && (body[p] == ' ' || body[p] == '\t')) ++p;  // transport padding
  if (p >= size) return {LineKind::kUnknown};
  if (body[p] == '\n') return {LineKind::kDelimiter, p + 1};
  if (body[p] == '\r') {
    if (p + 1 >= size) return {LineKind::kUnknown};
    if (body[p + 1] == '\n') return {LineKind::kDelimiter, p + 2};
  }
  // The boundary is only a prefix of a longer line here, as "--abc" is for boundary "ab", or a CR
  // without LF follows it.
  return {LineKind::kContent};
}

bool IsBoundary(LineKind kind) {
  return kind == LineKind::kDelimiter || kind == LineKind::kClosing;
}

// The first boundary line at or after the line starting at `at`; kUnknown when the buffer ends
// first.
BoundaryLine NextBoundaryLine(std::string_view body, std::size_t at, std::string_view boundary,
                              std::size_t* line_start) {
  while (true) {
    const BoundaryLine line = ClassifyLine(body, at, boundary);
    if (line.kind != LineKind::kContent) {
      *line_start = at;
      return line;
    }
    const std::size_t newline = body.find('\n', at);
    // The last line is content and has no line end yet, so a boundary line could only start in
    // bytes still to come.
    if (newline == std::string_view::npos) return {LineKind::kUnknown};
    at = newline + 1;
  }
}

// An absent, malformed, negative or too large length gives nullopt, and Walk then ends the part at
// the next boundary line as if none had been declared.
std::optional<std::uint64_t> ParseLength(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const auto text = ParseIntegerText(*header);
  if (!text || text->negative) return std::nullopt;
  const auto value = ToInt64(*text);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

struct WalkResult {
  enum class Status { kComplete, kTruncated, kMalformed } status;
  std::size_t end = 0;     // kComplete: as MultipartEnd
  const char* error = "";  // otherwise
};

WalkResult Truncated(const char* error) { return {WalkResult::Status::kTruncated, 0, error}; }
WalkResult Malformed(const char* error) { return {WalkResult::Status::kMalformed, 0, error}; }

// Walks a possibly incomplete body part by part so that framing and decoding agree, including
// on parts whose declared length covers text that looks like a boundary. Values go to `form`
// when it is given.
WalkResult Walk(std::string_view body, std::string_view boundary, Form* form) {
  std::size_t line_start = 0;
  // Text before the first boundary line is skipped.
  BoundaryLine line = NextBoundaryLine(body, 0, boundary, &line_start);
  if (line.kind == LineKind::kUnknown) return Truncated("multipart body without a boundary line");

  constexpr const char* kUnclosed = "multipart body without a closing boundary line";
  while (line.kind != LineKind::kClosing) {
    std::size_t pos = line.end;
    std::optional<std::string_view> disposition;
    std::optional<std::string_view> length;
    while (true) {
      // This comes before the line is read as a header; otherwise a boundary line would pass for a
      // header and the next part would be merged into this one.
      const LineKind kind = ClassifyLine(body, pos, boundary).kind;
      if (IsBoundary(kind)) return Malformed("multipart part headers without an end");
      const std::size_t newline = body.find('\n', pos);
      if (kind == LineKind::kUnknown || newline == std::string_view::npos) {
        return Truncated(kUnclosed);
      }
      std::string_view header = body.substr(pos, newline - pos);
      if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
      if (header.empty()) {
        pos = newline + 1;
        break;
      }
      const std::size_t colon = header.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = Trim(header.substr(0, colon));
        const std::string_view value = Trim(header.substr(colon + 1));
        // The first header of a name wins; a repeated one is ignored.
        if (!disposition && EqualsNoCase(name, "content-disposition")) disposition = value;
        if (!length && EqualsNoCase(name, "content-length")) length = value;
      }
      pos = newline + 1;
    }
    if (!disposition) return Malformed("multipart part without Content-Disposition");

    std::string_view content;
    if (const auto declared = ParseLength(length)) {
      // Subtracting keeps a huge declared length from overflowing a sum. `pos` is just past a
      // newline, so it is at most body.size().
      if (*declared > body.size() - pos) return Truncated(kUnclosed);
      content = body.substr(pos, static_cast<std::size_t>(*declared));
      std::size_t next = pos + content.size();
      // One line end after the counted bytes belongs to the boundary. A CR followed by something
      // other than LF is not skipped, so the line is classed as content and the part is rejected
      // below.
      if (next < body.size() && body[next] == '\n') {
        next += 1;
      } else if (next < body.size() && body[next] == '\r') {
        // A CR as the last byte received may still turn out to be half of a CRLF.
        if (next + 1 >= body.size()) return Truncated(kUnclosed);
        if (body[next + 1] == '\n') next += 2;
      }
      line = ClassifyLine(body, next, boundary);
      if (line.kind == LineKind::kUnknown) return Truncated(kUnclosed);
      if (line.kind == LineKind::kContent) {
        return Malformed("multipart part longer than its Content-Length");
      }
    } else {
      std::size_t content_end = 0;
      line = NextBoundaryLine(body, pos, boundary, &content_end);
      if (line.kind == LineKind::kUnknown) return Truncated(kUnclosed);
      // The line end before a boundary line belongs to the boundary.
      if (content_end > pos) {
        // For "x", CRLF and a boundary line, content_end goes from pos + 3 to pos + 1, leaving
        // "x". The second test against `pos` keeps the CR check inside this part.
        --content_end;
        if (content_end > pos && body[content_end - 1] == '\r') --content_end;
      }
      content = body.substr(pos, content_end - pos);
    }

    if (form != nullptr) {
      const MediaType media = SplitContentType(*disposition);
      // Parts with another disposition, or without a name, are walked for framing but not stored.
      if (EqualsNoCase(media.type, "form-data")) {
        if (auto name = FindParam(media, "name")) {
          (*form)[std::move(*name)].emplace_back(content);
        }
      }
    }
  }
  return {WalkResult::Status::kComplete, line.end, ""};
}

}  // namespace

MediaType SplitContentType(std::string_view header) {
  MediaType media;
  bool first = true;
  std::size_t start = 0;
  bool quoted = false;
  // The extra round at i == header.size() closes the last segment, which has no ";" after it.
  for (std::size_t i = 0; i <= header.size(); ++i) {
    if (i < header.size()) {
      if (header[i] == '"') quoted = !quoted;
      if (header[i] != ';' || quoted) continue;
    }
    const std::string_view segment = header.substr(start, i - start);
    start = i + 1;
    if (first) {
      media.type = std::string(Trim(segment));
      first = false;
      continue;
    }
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = Trim(segment.substr(eq + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    media.params.emplace_back(std::string(Trim(segment.substr(0, eq))), std::string(value));
  }
  return media;
}

std::optional<std::string> FindParam(const MediaType& media, std::string_view name) {
  for (const auto& [param, value] : media.params) {
    if (EqualsNoCase(param, name)) return value;
  }
  return std::nullopt;
}

Form DecodeUrlEncoded(std::string_view body) {
  Form form;
  const auto separator = [](char c) { return c == '&' || c == ';'; };
  std::size_t start = 0;
  // A body ending in a separator leaves start == body.size(), which gives one empty pair that is
  // skipped; the next start is past the size and ends the loop.
  while (start <= body.size()) {
    const auto found = std::find_if(body.begin() + start, body.end(), separator);
    const auto end = static_cast<std::size_t>(found - body.begin());
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Only the first "=" splits: "a=b=c" gives "b=c" for "a", and "a" alone gives an empty
      // value.
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      // Decoding comes after splitting, so an encoded separator such as "%26" stays part of the
      // text.
      form[UrlDecode(pair.substr(0, eq))].push_back(UrlDecode(value));
    }
    start = end + 1;
  }
  return form;
}

std::optional<std::string> MultipartBoundary(const MediaType& media) {
  auto boundary = FindParam(media, "boundary");
  if (!boundary || !AcceptableBoundary(*boundary)) return std::nullopt;
  return boundary;
}

std::size_t MultipartEnd(std::string_view body, std::string_view boundary) {
  // Each call walks from the start of the body and keeps no state between calls.
  const WalkResult result = Walk(body, boundary, nullptr);
  switch (result.status) {
    case WalkResult::Status::kComplete:
      return result.end;
    case WalkResult::Status::kTruncated:
      return std::string_view::npos;
    case WalkResult::Status::kMalformed:
      break;
  }
  // No more data can make it decode: stop reading so the request gets its answer now.
  return body.size();
}

Form DecodeMultipart(std::string_view body, std::string_view boundary) {
  if (!AcceptableBoundary(boundary)) throw FormError("unacceptable multipart boundary");
  Form form;
  const WalkResult result = Walk(body, boundary, &form);
  // A truncated body throws as well, so call this once the body is complete. Values already put in
  // the local form are dropped with it.
  if (result.status != WalkResult::Status::kComplete) throw FormError(result.error);
  return form;
}

}  // namespace vyk
