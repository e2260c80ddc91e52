// Reading a request header: Beast's request parser, keeping only the fields the request router
// reads, with a cap on the whole header.
//
// A fast path, fenced here: a header of the plain shape nearly every client sends is first read
// by a narrow reader of our own (ReadPlainHeader), at a third of Beast's cost (bench/README.md).
// It gives what Beast would give or declines, and Beast reads
// whatever it declines; tests/unit/header_parser_test.cpp and fuzz/header_fuzzer.cpp hold the
// two to the same result.
#ifndef VYK_SERVICE_HTTP_HEADER_PARSER_H_
#define VYK_SERVICE_HTTP_HEADER_PARSER_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "service/http/request_header.h"

namespace vyk {

// Reads a whole request header at the start of `received` when it has the plain shape: a
// request line "METHOD target HTTP/1.0" or "HTTP/1.1", fields of printable ASCII on lines ended
// by CRLF, no folded lines, at most `max_header` bytes, and none of the fields whose value Beast
// checks, except a Content-Length of digits and a Connection of "close" or "keep-alive". Fills
// the empty `header` as HeaderParser does and returns the header's size with its empty line;
// returns 0 and leaves `header` empty for anything else, which then goes to Beast.
std::size_t ReadPlainHeader(std::string_view received, std::size_t max_header,
                            RequestHeader& header);

class HeaderParser : public boost::beast::http::basic_parser<true> {
 public:
  using ErrorCode = boost::system::error_code;

  explicit HeaderParser(std::size_t max_header) : max_header_(max_header) {
    header_limit(static_cast<std::uint32_t>(max_header));
    // The request router applies the body cap: a too long body is dropped, not answered. (No
    // limit has to be written as the largest one: this Beast takes boost::none for zero.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  const RequestHeader& header() const { return header_; }

  // Hands the parser what has arrived in `buffer` and removes what it took. Returns
  // http::error::need_more while the header is incomplete, nothing once it is complete,
  // http::error::header_limit past the cap, or the parser's own error.
  ErrorCode Feed(boost::beast::flat_buffer& buffer) {
    if (taken_ == 0 && !got_some()) {
      const std::string_view received(static_cast<const char*>(buffer.data().data()),
                                      buffer.size());
      if (const std::size_t size = ReadPlainHeader(received, max_header_, header_)) {
        buffer.consume(size);
        taken_ = size;
        return {};
      }
    }
    return FeedBeast(buffer);
  }

  // Feed with Beast alone.
  ErrorCode FeedBeast(boost::beast::flat_buffer& buffer) {
    namespace http = boost::beast::http;
    ErrorCode error;
    const std::size_t used = put(buffer.data(), error);
    buffer.consume(used);
    taken_ += used;
    // The parser takes each complete field as it comes and checks its limit against the bytes
    // it is given only, so the cap on the whole header is kept here.
    if (error == http::error::need_more) {
      if (taken_ + buffer.size() >= max_header_) return http::error::header_limit;
    } else if (!error && taken_ > max_header_) {
      return http::error::header_limit;
    }
    return error;
  }

 private:
  using Verb = boost::beast::http::verb;
  using Field = boost::beast::http::field;

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): Beast's signature
  void on_request_impl(Verb method, std::string_view method_text, std::string_view target,
                       int version, ErrorCode&) override {
    header_.method = method;
    header_.method_text = Lasting(method_text);
    header_.target = Lasting(target);
    header_.version = version;
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): Beast's signature
  void on_field_impl(Field name, std::string_view name_text, std::string_view value,
                     ErrorCode&) override {
    if (name == Field::content_type) {
      KeepFirst(header_.content_type, value);
    } else if (name == Field::content_length) {
      KeepFirst(header_.content_length, value);
    } else if (name == Field::host) {
      KeepFirst(header_.host, value);
    } else if (name == Field::origin) {
      KeepFirst(header_.origin, value);
    } else if (boost::beast::iequals(name_text, "Access-Control-Request-Private-Network")) {
      KeepFirst(header_.private_network, value);
    }
  }

  void KeepFirst(std::optional<std::string_view>& slot, std::string_view value) {
    if (!slot) slot = Lasting(value);
  }

  // A copy of `text` that stays where it is. Beast may take the request line and the fields in
  // different calls, between which the received bytes can move; this path is rare enough for
  // a copy of each text kept.
  std::string_view Lasting(std::string_view text) { return kept_.emplace_back(text); }

  // The serving loop stops at the end of the header, so the body callbacks never run.
  void on_response_impl(int, std::string_view, int, ErrorCode&) override {}
  void on_header_impl(ErrorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
  std::size_t on_body_impl(std::string_view body, ErrorCode&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, std::string_view, ErrorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, ErrorCode&) override {
    return body.size();
  }
  void on_finish_impl(ErrorCode&) override {}

  const std::size_t max_header_;
  std::size_t taken_ = 0;
  std::list<std::string> kept_;  // Beast's texts; list nodes never move
  RequestHeader header_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_HEADER_PARSER_H_
