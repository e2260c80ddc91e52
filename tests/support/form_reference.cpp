/*
 * Offers plain counterparts to the service's form decoders. SplitContentType copies a header into
 * a MediaType, from which FindParam and MultipartBoundary pick values. MultipartEnd and
 * DecodeMultipart both run ScanMultipart and differ in how they report its status: one as an
 * index, the other as a Form or an exception.
 */
#include "tests/support/form_reference.h"

#include <boost/beast/core/string.hpp>

#include "service/form/int_text.h"
#include "service/util/ascii.h"

namespace vyk {

MediaType SplitContentType(std::string_view header) {
  MediaType media;
  bool first = true;
  std::size_t start = 0;
  bool quoted = false;
  // Runs one step past the last character, so the end of the header closes the final segment as a
  // ";" would.
  for (std::size_t i = 0; i <= header.size(); ++i) {
    if (i < header.size()) {
      if (header[i] == '"') quoted = !quoted;
      if (header[i] != ';' || quoted) continue;
    }
    const std::string_view segment = header.substr(start, i - start);
    start = i + 1;
    if (first) {
      media.type = std::string(TrimAsciiSpace(segment));
      first = false;
      continue;
    }
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = TrimAsciiSpace(segment.substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    media.params.emplace_back(std::string(TrimAsciiSpace(segment.substr(0, eq))),
                              std::string(value));
  }
  return media;
}

std::optional<std::string> FindParam(const MediaType& media, std::string_view name) {
  for (const auto& [param, value] : media.params) {
    if (boost::beast::iequals(param, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> MultipartBoundary(const MediaType& media) {
  auto boundary = FindParam(media, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary ||
      boundary->back() == ' ' || !PrintableAscii(*boundary)) {
    return std::nullopt;
  }
  return boundary;
}

std::size_t MultipartEnd(std::string_view body, std::string_view boundary) {
  const MultipartScan scan = ScanMultipart(body, boundary);
  switch (scan.status) {
    case MultipartScan::Status::kComplete:
      return scan.end;
    case MultipartScan::Status::kTruncated:
      return std::string_view::npos;
    case MultipartScan::Status::kMalformed:
      break;
  }
  // Distinct from npos, so a caller does not wait for more of a body that is already malformed.
  return body.size();
}

Form DecodeMultipart(std::string_view body, std::string_view boundary) {
  MultipartScan scan = ScanMultipart(body, boundary);
  // A truncated body throws too.
  if (scan.status != MultipartScan::Status::kComplete) throw FormError(scan.error);
  return std::move(scan.form);
}

}  // namespace vyk
