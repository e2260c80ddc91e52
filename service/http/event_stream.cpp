#include "service/http/event_stream.h"

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <utility>

namespace vyk {

namespace {

// An SSE comment: ignored by EventSource, but it keeps the connection busy.
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

}  // namespace

void EventStreams::Open(native::Socket socket, std::string_view header, std::string client) {
  const Clock::time_point now = Clock::now();
  if (!streams_.empty()) {
    // A command since the last look (OPEN_PORT, say) may have changed what the reader says: the
    // new stream starts from now, and the open ones hear of the change with it.
    const std::string event = source_->Look();
    if (!event.empty()) Broadcast(event);
  }
  if (streams_.empty()) {
    // Nobody watched until now (or those who did are gone): what the watcher knew is stale.
    source_->Forget();
    source_->Look();
    next_look_ = now + limits_.poll_interval;
    next_comment_ = now + limits_.keep_alive;
  }
  native::LimitSendBuffer(socket, limits_.send_buffer);
  std::string first(header);
  first.append(source_->Present());
  streams_.push_back({socket, std::move(client), std::move(first)});
  if (!Flush(streams_.back())) Remove(streams_.size() - 1, "could not send its first event");
}

EventStreams::Clock::time_point EventStreams::NextDue() const {
  return std::min(next_look_, next_comment_);
}

std::chrono::microseconds EventStreams::TimeToNext(Clock::time_point now,
                                                   std::chrono::microseconds limit) const {
  const Clock::time_point due = NextDue();
  if (due <= now) return std::chrono::microseconds{0};
  return std::min(limit, std::chrono::ceil<std::chrono::microseconds>(due - now));
}

void EventStreams::Tick(Clock::time_point now) {
  if (now < NextDue()) return;
  if (now >= next_look_) {
    // Gone clients are noticed at the looks: a close costs nothing to wait for.
    for (std::size_t i = streams_.size(); i-- > 0;) {
      if (!StillThere(streams_[i])) Remove(i, "");
    }
    if (streams_.empty()) return;
    const std::string event = source_->Look();
    if (!event.empty()) Broadcast(event);
    // Keeps the rhythm when a tick comes late, without making up for missed ones.
    next_look_ += limits_.poll_interval;
    if (next_look_ <= now) next_look_ = now + limits_.poll_interval;
  }
  if (now >= next_comment_) Broadcast(kKeepAlive);
}

void EventStreams::Broadcast(std::string_view text) {
  next_comment_ = Clock::now() + limits_.keep_alive;
  for (std::size_t i = streams_.size(); i-- > 0;) {
    Stream& stream = streams_[i];
    stream.unsent.append(text);
    if (!Flush(stream)) {
      Remove(i, stream.unsent.size() > limits_.max_unsent
                    ? "its client stopped reading (" + std::to_string(stream.unsent.size()) +
                          " bytes unsent)"
                    : std::string("the connection broke"));
    }
  }
}

bool EventStreams::Flush(Stream& stream) {
  if (!stream.unsent.empty()) {
    native::error_code error;
    const std::size_t sent =
        native::SendNow(stream.socket, boost::asio::buffer(stream.unsent), error);
    if (error && error != boost::asio::error::would_block) return false;
    stream.unsent.erase(0, sent);
  }
  return stream.unsent.size() <= limits_.max_unsent;
}

bool EventStreams::StillThere(const Stream& stream) {
  // Streams take no input: whatever a client sends is read and let go.
  // A few reads at most, so that a client sending without end cannot hold up the loop.
  std::array<char, 512> scratch{};
  for (int round = 0; round < 8; ++round) {
    native::error_code error;
    native::ReceiveNow(stream.socket, boost::asio::buffer(scratch), error);
    if (error == boost::asio::error::would_block) return true;
    if (error) return false;
  }
  return true;
}

void EventStreams::Remove(std::size_t index, std::string_view reason) {
  Stream& stream = streams_[index];
  if (!reason.empty()) {
    console_.Err(stream.client + " dropped event stream: " + std::string(reason));
  }
  native::Close(stream.socket);
  streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(index));
  if (streams_.empty()) source_->Forget();
}

void EventStreams::CloseAll() {
  for (Stream& stream : streams_) {
    Flush(stream);
    StillThere(stream);  // unread input would turn the close into a reset
    native::Close(stream.socket);
  }
  if (!streams_.empty() && source_ != nullptr) source_->Forget();
  streams_.clear();
}

}  // namespace vyk
