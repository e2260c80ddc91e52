#include "service/http/exchange.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <utility>

namespace vyk {

namespace http = boost::beast::http;
using boost::system::error_code;

Exchange::Exchange(ServingContext& context, std::string client, boost::beast::flat_buffer buffer)
    : buffer_(std::move(buffer)),
      limits_(context.limits),
      parser_(limits_.max_header),
      router_(context, std::move(client)) {}

boost::asio::mutable_buffer Exchange::ReadSpace() {
  const std::size_t header_chunk = limits_.header_chunk;
  const std::size_t body_chunk = limits_.body_chunk;
  std::size_t want = header_chunk;
  if (stage_ == Stage::kBody) {
    // Never less than a header chunk, even near the end of a body of known length: bytes the
    // client sent beyond its request are then seen, and call for a slow close.
    want = multipart_ ? body_chunk
                      : std::clamp(body_length_ - buffer_.size(), header_chunk, body_chunk);
  }
  return buffer_.prepare(want);
}

// The parser needs the whole header in one piece, so it looks at all received bytes each time.
Exchange::Next Exchange::Received(std::size_t n) {
  buffer_.commit(n);
  if (stage_ == Stage::kBody) return CheckBody();
  if (stage_ != Stage::kHeader) return Next::kClose;
  const error_code error = parser_.Feed(buffer_);
  if (error == http::error::need_more) return Next::kRead;
  if (error) return OnHeaderError(error);
  return OnHeader();
}

Exchange::Next Exchange::Ended() {
  switch (stage_) {
    case Stage::kHeader:
      if (parser_.got_some()) return Drop("connection closed inside the request header");
      break;  // closed before it said anything: nothing to answer
    case Stage::kBody:
      return Drop("connection closed inside the request body");
    case Stage::kDone:
      break;
  }
  stage_ = Stage::kDone;
  return Next::kClose;
}

void Exchange::Expire() {
  if (stage_ == Stage::kHeader) Drop("no complete request header in time");
  if (stage_ == Stage::kBody) Drop("no complete request body in time");
}

void Exchange::Evict() {
  if (receiving()) Drop("too many connections waiting; this one waited longest");
}

boost::beast::flat_buffer Exchange::TakeBuffer() {
  buffer_.clear();
  return std::move(buffer_);
}

Exchange::Next Exchange::OnHeaderError(const error_code& error) {
  if (error == http::error::header_limit) return Send(router_.ErrorReply(431, FirstLine()));
  if (error == http::error::bad_content_length) return Drop("unusable Content-Length header");
  if (&error.category() == &http::make_error_code(http::error::bad_target).category()) {
    return Send(router_.ErrorReply(400, FirstLine()));
  }
  stage_ = Stage::kDone;
  return Next::kClose;
}

Exchange::Next Exchange::OnHeader() {
  NextStep next = router_.OnHeader(parser_.header());
  switch (next.kind) {
    case NextStep::Kind::kReply:
      return Send(std::move(next.reply));
    case NextStep::Kind::kStream:
      stage_ = Stage::kDone;
      reply_ = std::move(next.reply);
      return Next::kStream;
    case NextStep::Kind::kReadExact:
      body_length_ = next.length;
      break;
    case NextStep::Kind::kReadMultipart:
      multipart_ = true;
      break;
  }
  stage_ = Stage::kBody;
  return CheckBody();
}

// Hands the body over once all of it is there.
Exchange::Next Exchange::CheckBody() {
  const std::string_view body = Received();
  if (!multipart_) {
    return body.size() >= body_length_ ? Dispatch(body_length_) : Next::kRead;
  }
  const std::size_t end = router_.MultipartLength(body);
  if (end != std::string_view::npos) return Dispatch(end);
  if (body.size() > limits_.max_body) {
    return Drop("multipart body larger than " + std::to_string(limits_.max_body) + " bytes");
  }
  return Next::kRead;
}

Exchange::Next Exchange::Dispatch(std::size_t length) {
  std::string reply = router_.OnBody(Received().substr(0, length));
  buffer_.consume(length);
  // The line end after a closing boundary line belongs to the request: taking it spares the
  // slow close that unread bytes call for.
  if (multipart_) {
    const std::string_view rest = Received();
    buffer_.consume(rest.rfind("\r\n", 0) == 0 ? 2 : rest.rfind('\n', 0) == 0 ? 1 : 0);
  }
  return Send(std::move(reply));
}

Exchange::Next Exchange::Send(std::string reply) {
  stage_ = Stage::kDone;
  if (reply.empty()) return Next::kClose;
  reply_ = std::move(reply);
  return Next::kSend;
}

Exchange::Next Exchange::Drop(std::string_view reason) {
  stage_ = Stage::kDone;
  router_.Drop(reason);
  return Next::kClose;
}

// The request line, for the access line of an error reply. Once the parser has taken it, it is
// no longer in the buffer.
std::string Exchange::FirstLine() const {
  if (!parser_.header().method_text.empty()) return RequestLineOf(parser_.header());
  const std::string_view all = Received();
  const std::string_view line = all.substr(0, all.find_first_of("\r\n"));
  return std::string(line.substr(0, 200));
}

}  // namespace vyk
