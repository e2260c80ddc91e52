#include "service/http/event_stream.h"

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <utility>

namespace vyk {

namespace {

// The tail of every keep-alive comment; what is before it is padding.
constexpr std::string_view kKeepAliveLine = ": keep-alive\n\n";
// One line of padding: a comment ended by a lone CR, which is a line end to every event stream
// parser and moves a terminal's cursor back over it.
constexpr std::string_view kPaddingLine = ":                               \r";

}  // namespace

std::string EventStreams::KeepAliveComment(std::size_t size) {
  std::string comment;
  while (comment.size() + kKeepAliveLine.size() < size) comment.append(kPaddingLine);
  comment.append(kKeepAliveLine);
  return comment;
}

void EventStreams::Open(native::Socket socket, std::string_view header, std::string client) {
  const Clock::time_point now = Clock::now();
  if (!streams_.empty()) {
    // A command since the last look (OPEN_PORT, say) may have changed what the reader says: the
    // new stream starts from now, and the open ones hear of the change with it.
    Send(source_->Look(), now);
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
  streams_.push_back({socket, std::move(client), std::move(first), std::nullopt});
  Stream& stream = streams_.back();
  if (!Flush(stream)) {
    Remove(streams_.size() - 1, "could not send its first event");
  } else if (!stream.unsent.empty()) {
    stream.waiting_since = now;
  }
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
    // Gone clients are noticed at the looks: a close costs nothing to wait for. One call asks
    // which streams have something to read, so that idle ones cost no read each.
    std::vector<native::Socket> sockets;
    sockets.reserve(streams_.size());
    for (const Stream& stream : streams_) sockets.push_back(stream.socket);
    const std::vector<bool> readable = native::ReadableNow(sockets);
    for (std::size_t i = streams_.size(); i-- > 0;) {
      if (readable[i] && !StillThere(streams_[i])) Remove(i, "");
    }
    if (streams_.empty()) return;
    // With no change, what still waits from before is sent on.
    Send(source_->Look(), now);
    // Keeps the rhythm when a tick comes late, without making up for missed ones.
    next_look_ += limits_.poll_interval;
    if (next_look_ <= now) next_look_ = now + limits_.poll_interval;
  }
  if (now >= next_comment_) {
    Send(KeepAliveComment(limits_.keep_alive_size), now);
    next_comment_ += limits_.keep_alive;
    if (next_comment_ <= now) next_comment_ = now + limits_.keep_alive;
  }
}

void EventStreams::Send(std::string_view text, Clock::time_point now) {
  for (std::size_t i = streams_.size(); i-- > 0;) {
    Stream& stream = streams_[i];
    if (text.empty() && stream.unsent.empty()) continue;
    stream.unsent.append(text);
    if (!Flush(stream)) {
      Remove(i, "the connection broke");
      continue;
    }
    if (stream.unsent.empty()) {
      stream.waiting_since.reset();
      continue;
    }
    if (!stream.waiting_since) stream.waiting_since = now;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *stream.waiting_since);
    if (waited > limits_.max_wait || stream.unsent.size() > limits_.max_unsent) {
      Remove(i, "its client stopped reading (" + std::to_string(stream.unsent.size()) +
                    " bytes unsent after " + std::to_string(waited.count()) + " ms)");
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
  return true;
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
