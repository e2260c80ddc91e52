#include "service/form/form.h"

#include <algorithm>
#include <cstdint>

#include "service/form/hex_text.h"
#include "service/form/int_text.h"
#include "service/util/ascii.h"

namespace vyk {
namespace {

// "+" gives a blank and "%" with two hex digits the byte they spell, in one pass: a decoded
// byte is never looked at again.
std::string UrlDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool AcceptableBoundary(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= kMaxBoundary && boundary.back() != ' ' &&
         PrintableAscii(boundary);
}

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
  if (!EqualsIgnoringCase(MediaTypeOf(disposition), "form-data")) return std::nullopt;
  return ParamOf(disposition, "name");
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The length of the line end (LF or CRLF) that `text` starts with, 0 for none.
std::size_t LineEndOf(std::string_view text) {
  if (StartsWith(text, "\n")) return 1;
  if (StartsWith(text, "\r\n")) return 2;
  return 0;
}

std::optional<std::uint64_t> ParseLength(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const auto text = ParseIntegerText(*header);
  if (!text || text->negative) return std::nullopt;
  const auto value = ToInt64(*text);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

struct BoundaryLine {
  bool closing = false;  // "--" boundary "--"; otherwise a delimiter, before a part
  std::size_t start = 0;
  std::size_t end = 0;  // past the line end of a delimiter, past "--" boundary "--" of a closing
};

MultipartScan Ended(MultipartScan::Status status, const char* error) {
  MultipartScan scan;
  scan.status = status;
  scan.error = error;
  return scan;
}

MultipartScan Truncated(const char* error) {
  return Ended(MultipartScan::Status::kTruncated, error);
}

MultipartScan Malformed(const char* error) {
  return Ended(MultipartScan::Status::kMalformed, error);
}

constexpr const char* kUnclosed = "multipart body without a closing boundary line";

// Walks a possibly incomplete body line by line, so that framing and decoding agree, including
// on parts whose declared length covers text that looks like a boundary. Wherever the bytes
// received so far end, no line end follows, so a walk that needs one knows it must wait.
class MultipartWalk {
 public:
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): private, one caller
  MultipartWalk(std::string_view body, std::string_view boundary)
      : body_(body), dash_boundary_("--" + std::string(boundary)) {}

  // Walks on from `progress`, which it advances past each part it completes.
  MultipartScan Run(MultipartScanner::Progress& progress) const;

 private:
  // The boundary line starting at `at` (at most body_.size()), if it is one.
  std::optional<BoundaryLine> BoundaryLineAt(std::size_t at) const;
  // The first boundary line at or after the line starting at `at`; nullopt when the bytes
  // received end first.
  std::optional<BoundaryLine> NextBoundaryLine(std::size_t at) const;

  // Where `text`, a view into the body, starts in it.
  std::size_t Offset(std::string_view text) const {
    return static_cast<std::size_t>(text.data() - body_.data());
  }

  std::string_view body_;
  std::string dash_boundary_;  // "--" and the boundary
};

// A closing line is "--" boundary "--", whatever follows; a delimiter is "--" boundary, blanks
// or tabs (transport padding) and a line end. A boundary line that has not wholly arrived is
// none yet: no line end follows it either.
std::optional<BoundaryLine> MultipartWalk::BoundaryLineAt(std::size_t at) const {
  std::string_view rest = body_.substr(at);
  if (!StartsWith(rest, dash_boundary_)) return std::nullopt;
  rest.remove_prefix(dash_boundary_.size());
  const std::size_t past = body_.size() - rest.size();
  if (StartsWith(rest, "--")) return BoundaryLine{true, at, past + 2};
  const std::size_t padding = std::min(rest.find_first_not_of(" \t"), rest.size());
  const std::size_t line_end = LineEndOf(rest.substr(padding));
  if (line_end == 0) return std::nullopt;
  return BoundaryLine{false, at, past + padding + line_end};
}

std::optional<BoundaryLine> MultipartWalk::NextBoundaryLine(std::size_t at) const {
  while (true) {
    if (auto line = BoundaryLineAt(at)) return line;
    const std::size_t newline = body_.find('\n', at);
    if (newline == std::string_view::npos) return std::nullopt;
    at = newline + 1;
  }
}

MultipartScan MultipartWalk::Run(MultipartScanner::Progress& progress) const {
  if (!progress.found_line) {
    const std::optional<BoundaryLine> first = NextBoundaryLine(0);
    if (!first) return Truncated("multipart body without a boundary line");
    progress.found_line = true;
    progress.closing = first->closing;
    progress.line_end = first->end;
  }

  while (!progress.closing) {
    // The part's header lines, up to the empty line that ends them.
    std::size_t pos = progress.line_end;
    std::optional<std::string_view> disposition;
    std::optional<std::string_view> length;
    while (true) {
      if (BoundaryLineAt(pos)) return Malformed("multipart part headers without an end");
      const std::size_t newline = body_.find('\n', pos);
      if (newline == std::string_view::npos) return Truncated(kUnclosed);
      std::string_view header = body_.substr(pos, newline - pos);
      pos = newline + 1;
      if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
      if (header.empty()) break;
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = TrimAsciiSpace(header.substr(0, colon));
      const std::string_view value = TrimAsciiSpace(header.substr(colon + 1));
      if (!disposition && EqualsIgnoringCase(name, "Content-Disposition")) disposition = value;
      if (!length && EqualsIgnoringCase(name, "Content-Length")) length = value;
    }
    if (!disposition) return Malformed("multipart part without Content-Disposition");

    std::string_view content;
    std::optional<BoundaryLine> line;
    if (const auto declared = ParseLength(length)) {
      if (*declared > body_.size() - pos) return Truncated(kUnclosed);
      content = body_.substr(pos, static_cast<std::size_t>(*declared));
      // A line end after the counted bytes is optional, and what follows them up to the next
      // boundary line is not part of the value.
      const std::size_t next = pos + content.size();
      line = NextBoundaryLine(next + LineEndOf(body_.substr(next)));
      if (!line) return Truncated(kUnclosed);
    } else {
      line = NextBoundaryLine(pos);
      if (!line) return Truncated(kUnclosed);
      // The line end before a boundary line belongs to the boundary.
      std::size_t content_end = line->start;
      if (content_end > pos) {
        --content_end;
        if (content_end > pos && body_[content_end - 1] == '\r') --content_end;
      }
      content = body_.substr(pos, content_end - pos);
    }

    if (const auto name = FieldName(*disposition)) {
      progress.fields.push_back({Offset(*name), name->size(), Offset(content), content.size()});
    }
    progress.closing = line->closing;
    progress.line_end = line->end;
  }
  MultipartScan scan;
  scan.status = MultipartScan::Status::kComplete;
  scan.end = progress.line_end;
  for (const MultipartScanner::FieldAt& field : progress.fields) {
    scan.form.Add(body_.substr(field.name, field.name_size),
                  body_.substr(field.value, field.value_size));
  }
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
    if (!EqualsIgnoringCase(TrimAsciiSpace(segment.substr(0, eq)), name)) continue;
    std::string_view value = TrimAsciiSpace(segment.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> MultipartBoundaryOf(std::string_view content_type) {
  const auto boundary = ParamOf(content_type, "boundary");
  if (!boundary || !AcceptableBoundary(*boundary)) return std::nullopt;
  return boundary;
}

Form DecodeUrlEncoded(std::string_view body) {
  Form form;
  // A text without escapes stays a view into the body.
  const auto decode = [&form](std::string_view text) -> std::string_view {
    if (text.find_first_of("+%") == std::string_view::npos) return text;
    return form.decoded_.emplace_back(UrlDecode(text));
  };
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find_first_of("&;", start), body.size());
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = decode(pair.substr(0, eq));
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : decode(pair.substr(eq + 1));
      form.Add(name, value);
    }
    start = end + 1;
  }
  return form;
}

Form OwnedCopy(const Form& form) {
  Form copy;
  for (const FormField& field : form) {
    const std::string& name = copy.decoded_.emplace_back(field.name);
    copy.Add(name, copy.decoded_.emplace_back(field.value));
  }
  return copy;
}

MultipartScan ScanMultipart(std::string_view received, std::string_view boundary) {
  return MultipartScanner(boundary).Scan(received);
}

MultipartScan MultipartScanner::Scan(std::string_view received) {
  if (!AcceptableBoundary(boundary_)) return Malformed("unacceptable multipart boundary");
  return MultipartWalk(received, boundary_).Run(progress_);
}

}  // namespace vyk
