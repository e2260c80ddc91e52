// One request and its reply, apart from the socket that carries them, and the one owner of its
// stage: the bytes received so far, the request parser, the router's decision, the form body and
// the reply. The serving loop reads into ReadSpace(), reports what arrived, and does the Step
// the answer says; it never looks inside the request itself. The tests and the request fuzzer
// drive it the same way from bytes in memory.
#ifndef VYK_SERVICE_HTTP_EXCHANGE_H_
#define VYK_SERVICE_HTTP_EXCHANGE_H_

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "service/http/form_body.h"
#include "service/http/reply_writer.h"
#include "service/http/request_parser.h"
#include "service/http/request_router.h"
#include "service/http/serving_context.h"
#include "service/http/step.h"

namespace vyk {

class Exchange {
 public:
  Exchange(ServingContext& context, std::string client);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The address the connection came in on, for the origin policy's Host check.
  void SetLocalAddress(const boost::asio::ip::address& local) { router_.SetLocalAddress(local); }
  // The peer's address, for the routes that answer this machine only.
  void SetPeerAddress(const boost::asio::ip::address& peer) { router_.SetPeerAddress(peer); }

  // Room for the next bytes; its size is how many are wanted at most.
  boost::asio::mutable_buffer ReadSpace();
  // `n` bytes (at least one) arrived in the last ReadSpace().
  Step Received(std::size_t n);
  // The client closed its side before the request was complete.
  Step Ended();
  // The request did not arrive in time: the reason goes to the console.
  void Expire();
  // Let go to make room for newer connections.
  void Evict();
  // After kWait: how the form handler's later reply reaches this exchange, set by the serving
  // loop before the first bytes; and the step once that reply is written into LaterReply().
  void SetLater(std::function<FinishReply()> later) { reply_.SetLater(std::move(later)); }
  FormReply& LaterReply() { return reply_; }
  Step Written();

  // Still receiving the request: closing now loses no answer.
  bool receiving() const { return stage_ == Stage::kHeader || stage_ == Stage::kBody; }
  // After kSend and kStream.
  const std::string& reply() const { return reply_.text(); }
  // After kUpgrade: the WebSocket handshake, and its access line once it is answered.
  const RequestParser::Request& request() const { return parser_.request(); }
  void LogUpgrade(bool accepted) { reply_.Upgraded(accepted); }
  // The peer's address as the console shows it.
  const std::string& client() const { return reply_.client(); }
  // After kStream and kUpgrade: who holds the stream.
  EventStreams::Holder holder() const;
  // After kSend: the client sent more than its request, which calls for a slow close (closing
  // with unread bytes resets the connection and can destroy the reply on its way).
  bool HasExtraBytes() const { return buffer_.size() != 0; }
  void DiscardInput() { buffer_.consume(buffer_.size()); }

 private:
  enum class Stage { kHeader, kBody, kDone };

  std::string_view Received() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }
  Step OnHeaderError(const boost::system::error_code& error);
  Step OnHeader();
  Step CheckBody();
  // The router's answer to the whole `body`, of which the first `in_buffer` bytes of buffer_
  // are the copy still to be let go (a multipart body is scanned where it arrived).
  Step Answer(std::string_view body, std::size_t in_buffer);
  // The reply written: kSend, or kClose when it is empty.
  Step Send();
  Step Drop(std::string_view reason);
  std::string FirstLine() const;

  boost::beast::flat_buffer buffer_;
  ServingContext& context_;
  RequestParser parser_;
  RequestRouter router_;
  Stage stage_ = Stage::kHeader;
  FormBody body_;
  ReplyWriter reply_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_EXCHANGE_H_
