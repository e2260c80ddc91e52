#include "service/http/exchange.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <optional>
#include <utility>

#include "service/access/origin_policy.h"

namespace vyk {

namespace http = boost::beast::http;
using boost::system::error_code;

Exchange::Exchange(ServingContext& context, std::string client)
    : context_(context),
      parser_(context.limits.max_header),
      router_(context),
      reply_(context, std::move(client)) {}

boost::asio::mutable_buffer Exchange::ReadSpace() {
  const std::size_t header_chunk = context_.limits.header_chunk;
  const std::size_t body_chunk = context_.limits.body_chunk;
  std::size_t want = header_chunk;
  if (stage_ == Stage::kBody) {
    // Never less than a header chunk, even near the end of a body of known length: bytes the
    // client sent beyond its request are then seen, and call for a slow close.
    want = body_.multipart() ? body_chunk
                             : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                   parser_.BodyRemaining(), header_chunk, body_chunk));
  }
  return buffer_.prepare(want);
}

// The parser needs the whole header in one piece, so it looks at all received bytes each time.
Step Exchange::Received(std::size_t n) {
  buffer_.commit(n);
  if (stage_ == Stage::kBody) return CheckBody();
  if (stage_ != Stage::kHeader) return Step::kClose;
  const error_code error = parser_.FeedHeader(buffer_);
  if (error == http::error::need_more) return Step::kRead;
  if (error) return OnHeaderError(error);
  return OnHeader();
}

Step Exchange::Ended() {
  switch (stage_) {
    case Stage::kHeader:
      if (parser_.Started()) return Drop("connection closed inside the request header");
      break;  // closed before it said anything: nothing to answer
    case Stage::kBody:
      return Drop("connection closed inside the request body");
    case Stage::kDone:
      break;
  }
  stage_ = Stage::kDone;
  return Step::kClose;
}

void Exchange::Expire() {
  if (stage_ == Stage::kHeader) Drop("no complete request header in time");
  if (stage_ == Stage::kBody) Drop("no complete request body in time");
}

void Exchange::Evict() {
  if (receiving()) Drop("too many connections waiting; this one waited longest");
}

Step Exchange::OnHeaderError(const error_code& error) {
  if (error == http::error::header_limit) {
    reply_.SetRequestLine(FirstLine());
    reply_.Error(431);
    return Send();
  }
  if (error == http::error::bad_content_length) return Drop("unusable Content-Length header");
  if (&error.category() == &http::make_error_code(http::error::bad_target).category()) {
    reply_.SetRequestLine(FirstLine());
    reply_.Error(400);
    return Send();
  }
  stage_ = Stage::kDone;
  return Step::kClose;
}

Step Exchange::OnHeader() {
  const Step step = router_.Route(parser_.header(), body_, reply_);
  if (step != Step::kRead) {
    stage_ = Stage::kDone;
    return step;
  }
  stage_ = Stage::kBody;
  return CheckBody();
}

// Hands the body over once all of it is there.
Step Exchange::CheckBody() {
  if (!body_.multipart()) {
    return parser_.FeedBody(buffer_) ? Answer(parser_.body(), 0) : Step::kRead;
  }
  const std::string_view body = Received();
  const std::size_t end = body_.MultipartLength(body);
  if (end != std::string_view::npos) return Answer(body.substr(0, end), end);
  if (body.size() > context_.limits.max_body) {
    return Drop("multipart body larger than " + std::to_string(context_.limits.max_body) +
                " bytes");
  }
  return Step::kRead;
}

Step Exchange::Answer(std::string_view body, std::size_t in_buffer) {
  router_.AnswerBody(parser_.header(), body_, body, reply_);
  const bool later = reply_.deferred();
  buffer_.consume(in_buffer);
  // The line end after a closing boundary line belongs to the request: taking it spares the
  // slow close that unread bytes call for.
  if (body_.multipart()) {
    const std::string_view rest = Received();
    buffer_.consume(rest.rfind("\r\n", 0) == 0 ? 2 : rest.rfind('\n', 0) == 0 ? 1 : 0);
  }
  if (later) {
    stage_ = Stage::kDone;
    return Step::kWait;
  }
  return Send();
}

Step Exchange::Written() {
  reply_.Written();
  return Send();
}

EventStreams::Holder Exchange::holder() const {
  const std::optional<std::string_view>& origin = parser_.header().origin;
  return {reply_.client(), origin ? NormalOriginOf(*origin).value_or(std::string()) : std::string(),
          reply_.scope(), RequestRouter::StreamSite(parser_.header(), context_)};
}

Step Exchange::Send() {
  stage_ = Stage::kDone;
  return reply_.text().empty() ? Step::kClose : Step::kSend;
}

Step Exchange::Drop(std::string_view reason) {
  stage_ = Stage::kDone;
  reply_.Drop(reason);
  return Step::kClose;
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
