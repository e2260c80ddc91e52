#include "tests/support/serve_exchange.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <functional>
#include <utility>

#include "service/http/exchange.h"

namespace vyk::test {
namespace {

class Arrivals {
 public:
  Arrivals(std::string_view input, std::size_t split) : input_(input), split_(split) {}

  // Copies at most `space.size()` bytes into `space`; 0 at the end of the stream.
  std::size_t Read(boost::asio::mutable_buffer space) {
    // With split 3 and ten bytes of input, reads with room for eight return 3, 7 and then 0.
    // `split_` must not exceed the input's size.
    const std::size_t boundary = position_ < split_ ? split_ : input_.size();
    const std::size_t n = std::min(space.size(), boundary - position_);
    std::copy_n(input_.data() + position_, n, static_cast<char*>(space.data()));
    position_ += n;
    return n;
  }
  std::size_t position() const { return position_; }

 private:
  std::string_view input_;
  std::size_t split_;
  std::size_t position_ = 0;
};

}  // namespace

Exchanged ServeExchange(std::string_view input, std::size_t split, ServingContext& context,
                        std::string client, const boost::asio::ip::address& local) {
  Arrivals arrivals(input, split);
  Exchange exchange(context, client);
  exchange.SetLocalAddress(local);
  boost::system::error_code not_an_address;
  exchange.SetPeerAddress(boost::asio::ip::make_address(client, not_an_address));
  // A reply the form handler writes later is written here once the exchange waits for it.
  std::function<void(FormReply&)> later;
  exchange.SetLater([&later]() -> FinishReply {
    return [&later](std::function<void(FormReply&)> write) { later = std::move(write); };
  });
  Step next = Step::kRead;
  while (next == Step::kRead) {
    const std::size_t n = arrivals.Read(exchange.ReadSpace());
    next = n == 0 ? exchange.Ended() : exchange.Received(n);
  }
  if (next == Step::kWait && later) {
    later(exchange.LaterReply());
    next = exchange.Written();
  }
  Exchanged served{next, exchange.receiving(), {}, arrivals.position()};
  if (next == Step::kSend || next == Step::kStream) served.reply = exchange.reply();
  return served;
}

}  // namespace vyk::test
