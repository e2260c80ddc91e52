#include "service/http/form_body.h"

#include <utility>

namespace vyk {

std::size_t FormBody::MultipartLength(std::string_view received) {
  MultipartScan scan = scanner_->Scan(received);
  switch (scan.status) {
    case MultipartScan::Status::kTruncated:
      return std::string_view::npos;
    case MultipartScan::Status::kComplete: {
      const std::size_t end = scan.end;
      scanned_ = std::move(scan);
      return end;
    }
    case MultipartScan::Status::kMalformed:
      break;
  }
  // No more bytes can make it decode: answer now, with what has arrived.
  scanned_ = std::move(scan);
  return received.size();
}

std::optional<Form> FormBody::Decode(std::string_view body, std::string_view& error) {
  if (!multipart_) return DecodeUrlEncoded(body);
  if (!scanned_) scanned_ = scanner_->Scan(body);
  if (scanned_->status != MultipartScan::Status::kComplete) {
    error = scanned_->error;
    return std::nullopt;
  }
  std::optional<Form> form(std::move(scanned_->form));
  scanned_.reset();
  return form;
}

}  // namespace vyk
