#include "service/http/event_stream.h"

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "service/util/json_string.h"

namespace vyk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using Clock = EventStreams::Clock;

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

std::string Milliseconds(Clock::duration elapsed) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Server-sent events on a plain socket. Writes go out one at a time, the next ones queued; what
// the client sends is read and let go, and its end (or a broken connection) ends the stream.
class ServerSentStream final : public EventStream,
                               public std::enable_shared_from_this<ServerSentStream> {
 public:
  ServerSentStream(EventStreams& owner, EventStreams::Socket socket, EventStreams::Holder holder)
      : EventStream(std::move(holder), "server-sent"),
        owner_(owner),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()) {}

  void Start(std::string header) {
    // A small send buffer, so that a client that stops reading shows sooner.
    error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(owner_.limits().send_buffer), ignored);
    header.append(EventStreams::ServerSentText(owner_.Present()));
    Queue(header, Clock::now());
    ReadUntilGone();
  }

  void Send(const CardEvent& event, Clock::time_point now) override {
    if (!event.empty()) {
      Queue(EventStreams::ServerSentText(event), now);
    } else if (now - last_queued_ >= owner_.limits().keep_alive) {
      Queue(kKeepAlive, now);
    }
  }

  void Stop() override { Drop("the service stopped"); }

  void Close() override {
    closed_ = true;
    error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
  }

  void Revoke(const CardEvent& last, std::string_view reason) override {
    if (closed_ || !ending_.empty()) return;
    Queue(EventStreams::ServerSentText(last), Clock::now());
    ending_ = reason;
    if (writing_.empty()) Drop(ending_);
  }

 private:
  void Queue(std::string_view text, Clock::time_point now) {
    if (closed_ || !ending_.empty()) return;
    last_queued_ = now;
    queued_.append(text);
    const std::size_t waiting = queued_.size() + writing_.size();
    if (waiting > owner_.limits().max_unsent) {
      return Drop("its client stopped reading (" + std::to_string(waiting) + " bytes unsent)");
    }
    if (writing_.empty()) WriteNext();
  }

  void WriteNext() {
    writing_.swap(queued_);
    queued_.clear();
    const Clock::time_point started = Clock::now();
    deadline_.expires_after(owner_.limits().max_wait);
    deadline_.async_wait([self = shared_from_this(), started](const error_code& error) {
      if (error || self->closed_) return;
      self->Drop("its client stopped reading (" + std::to_string(self->writing_.size()) +
                 " bytes unsent after " + Milliseconds(Clock::now() - started) + " ms)");
    });
    asio::async_write(socket_, asio::buffer(writing_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        self->deadline_.cancel();
                        if (self->closed_) return;
                        if (error) return self->Drop("the connection broke");
                        self->writing_.clear();
                        if (!self->queued_.empty()) return self->WriteNext();
                        if (!self->ending_.empty()) self->Drop(self->ending_);
                      });
  }

  // Streams take no input: whatever a client sends is read and let go.
  void ReadUntilGone() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                              if (self->closed_) return;
                              if (error) return self->Drop("closed by its client");
                              self->ReadUntilGone();
                            });
  }

  // Ends the stream; the console hears why.
  void Drop(std::string_view why) {
    if (closed_) return;
    Close();
    owner_.Ended(this, why);
  }

  EventStreams& owner_;
  EventStreams::Socket socket_;
  asio::steady_timer deadline_;  // of the write under way
  std::string ending_;           // after Revoke: why, once the last event is out
  std::string writing_;          // being written
  std::string queued_;           // to write next
  Clock::time_point last_queued_{};
  std::array<char, 512> scratch_{};
  bool closed_ = false;
};

// A WebSocket. Beast answers the handshake, the pings and the client's close; what the client
// sends is read and let go. Messages go out one at a time, the next ones queued.
class WebSocketStream final : public EventStream,
                              public std::enable_shared_from_this<WebSocketStream> {
 public:
  WebSocketStream(EventStreams& owner, EventStreams::Socket socket, EventStreams::Holder holder)
      : EventStream(std::move(holder), "WebSocket"),
        owner_(owner),
        socket_(beast::tcp_stream(std::move(socket))),
        ping_timer_(socket_.get_executor()) {}

  void Start(const RequestParser::Request& request, std::function<void(bool)> accepted) {
    const StreamLimits& limits = owner_.limits();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits.handshake_timeout;
    // Beast's idle timer starts again at every byte the client sends; our pings want answers.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    socket_.set_option(timeout);
    socket_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ping_sent_.reset();
    });
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(beast::http::field::server, "vyk-server/" VYK_VERSION);
    }));
    socket_.read_message_max(limits.max_client_message);
    socket_.text(true);
    request_ = request;
    socket_.async_accept(request_, [self = shared_from_this(),
                                    accepted = std::move(accepted)](const error_code& error) {
      accepted(!error);
      if (self->closed_) return;
      if (error) return self->Drop("its handshake failed");
      self->open_ = true;
      self->Queue(EventStreams::WebSocketText(self->owner_.Present()));
      self->Read();
      self->AwaitPing();
    });
  }

  void Send(const CardEvent& event, Clock::time_point) override {
    if (!event.empty()) Queue(EventStreams::WebSocketText(event));
  }

  // Says goodbye; the stream ends once the client has answered (or Beast gave up waiting).
  void Stop() override {
    if (closed_ || closing_) return;
    if (!open_) return Drop("the service stopped");
    closing_ = true;
    socket_.async_close(
        {websocket::close_code::going_away, "Server stopped"},
        [self = shared_from_this()](const error_code&) { self->Drop("the service stopped"); });
  }

  void Revoke(const CardEvent& last, std::string_view reason) override {
    if (closed_ || closing_ || ending_) return;
    if (!open_) return Drop(reason);
    Queue(EventStreams::WebSocketText(last));
    ending_ = websocket::close_reason(websocket::close_code::policy_error, reason);
    if (!writing_) CloseAfterLast();
  }

  void Close() override {
    closed_ = true;
    ping_timer_.cancel();
    error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
  }

 private:
  // Half a deadline at a time: a ping goes out when none waits for its answer, and one that
  // waited a whole deadline closes the stream.
  void AwaitPing() {
    const StreamLimits& limits = owner_.limits();
    ping_timer_.expires_after(ping_sent_ ? limits.pong_deadline / 2 : limits.ping_interval);
    ping_timer_.async_wait([self = shared_from_this()](const error_code& error) {
      if (error || self->closed_ || self->closing_) return;
      self->OnPingTimer();
    });
  }

  void OnPingTimer() {
    const Clock::time_point now = Clock::now();
    if (ping_sent_ && now - *ping_sent_ >= owner_.limits().pong_deadline) {
      return Drop("its client stopped reading (no answer to a ping within " +
                  Milliseconds(owner_.limits().pong_deadline) + " ms)");
    }
    if (!ping_sent_) {
      ping_sent_ = now;
      socket_.async_ping({}, [self = shared_from_this()](const error_code& error) {
        if (error && !self->closed_) self->Drop(self->Reason(error));
      });
    }
    AwaitPing();
  }

  void Queue(std::string text) {
    if (closed_ || closing_ || ending_) return;
    waiting_bytes_ += text.size();
    queued_.push_back(std::move(text));
    if (waiting_bytes_ > owner_.limits().max_unsent) {
      return Drop("its client stopped reading (" + std::to_string(waiting_bytes_) +
                  " bytes unsent)");
    }
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    writing_ = true;
    socket_.async_write(asio::buffer(queued_.front()),
                        [self = shared_from_this()](const error_code& error, std::size_t) {
                          self->writing_ = false;
                          if (self->closed_) return;
                          if (error) return self->Drop(self->Reason(error));
                          self->waiting_bytes_ -= self->queued_.front().size();
                          self->queued_.pop_front();
                          if (self->closing_) return;
                          if (!self->queued_.empty()) return self->WriteNext();
                          if (self->ending_) self->CloseAfterLast();
                        });
  }

  // After Revoke, once its event is out: the close frame, with the reason the page reads.
  void CloseAfterLast() {
    closing_ = true;
    const std::string why(ending_->reason);
    socket_.async_close(*ending_,
                        [self = shared_from_this(), why](const error_code&) { self->Drop(why); });
  }

  void Read() {
    socket_.async_read(input_, [self = shared_from_this()](const error_code& error, std::size_t) {
      // While our close frame is on its way, its answer ends the stream.
      if (self->closed_ || self->closing_) return;
      if (error) return self->Drop(self->Reason(error));
      self->input_.clear();
      self->Read();
    });
  }

  std::string Reason(const error_code& error) const {
    if (error == beast::error::timeout) return "its handshake did not end in time";
    if (error == websocket::error::closed) return "closed by its client";
    return "the connection broke";
  }

  // Ends the stream; the console hears why.
  void Drop(std::string_view why) {
    if (closed_) return;
    Close();
    owner_.Ended(this, why);
  }

  EventStreams& owner_;
  websocket::stream<beast::tcp_stream> socket_;
  asio::steady_timer ping_timer_;
  std::optional<Clock::time_point> ping_sent_;  // the ping that waits for its answer
  RequestParser::Request request_;
  std::optional<websocket::close_reason> ending_;  // after Revoke: the close frame to send
  beast::flat_buffer input_;
  std::deque<std::string> queued_;  // the front one is being written while writing_
  std::size_t waiting_bytes_ = 0;
  bool writing_ = false;
  bool open_ = false;     // the handshake is done
  bool closing_ = false;  // our close frame is on its way
  bool closed_ = false;
};

}  // namespace

EventStreams::EventStreams(asio::io_context& io, const StreamLimits& limits, Console& console)
    : limits_(limits), console_(console), io_(io), look_timer_(io) {}

EventStreams::~EventStreams() {
  for (const std::shared_ptr<EventStream>& stream : streams_) stream->Close();
}

std::string EventStreams::ServerSentText(const CardEvent& event) {
  std::string text;
  // The data is one line of JSON.
  text.append("event: ").append(event.name).append("\ndata: ").append(event.data).append("\n\n");
  return text;
}

std::string EventStreams::WebSocketText(const CardEvent& event) {
  std::string text;
  text.append("{\"event\":\"")
      .append(event.name)
      .append("\",\"data\":")
      .append(event.data)
      .append("}");
  return text;
}

CardEvent EventStreams::AccessEvent(const SiteStanding& standing) {
  using State = SiteStanding::State;
  // A page tells no "listed" from "allowed", and a site that may ask from one without a decision.
  const std::string_view state = standing.MayCall()                 ? "allowed"
                                 : standing.state == State::kDenied ? "denied"
                                                                    : "pending";
  std::string data;
  data.append("{\"state\":\"")
      .append(state)
      .append("\",\"scope\":\"")
      .append(standing.MayCall() ? ScopeName(standing.scope) : "")
      .append("\"}");
  return {"access", std::move(data)};
}

void EventStreams::OpenServerSent(Socket socket, std::string header, Holder holder) {
  auto stream = std::make_shared<ServerSentStream>(*this, std::move(socket), std::move(holder));
  Add(stream, [stream, header = std::move(header)]() mutable { stream->Start(std::move(header)); });
}

void EventStreams::OpenWebSocket(Socket socket, const RequestParser::Request& request,
                                 Holder holder, std::function<void(bool)> accepted) {
  auto stream = std::make_shared<WebSocketStream>(*this, std::move(socket), std::move(holder));
  Add(stream, [stream, request, accepted = std::move(accepted)]() mutable {
    stream->Start(request, std::move(accepted));
  });
}

bool EventStreams::full(std::string_view site) const {
  if (streams_.size() >= limits_.max_streams) return true;
  const auto of_site = std::count_if(streams_.begin(), streams_.end(), [&](const auto& stream) {
    return stream->holder().site == site;
  });
  return static_cast<std::size_t>(of_site) >= limits_.max_streams_per_site;
}

void EventStreams::Add(const std::shared_ptr<EventStream>& stream, std::function<void()> start) {
  stream->told() = AccessEvent({SiteStanding::State::kAllowed, stream->holder().scope}).data;
  // Nobody watched until now (or those who did are gone): what the watcher knew is stale.
  if (streams_.empty()) source_->Forget();
  streams_.push_back(stream);
  starting_.emplace_back(stream, std::move(start));
  // A command since the last look (OPEN_PORT, say) may have changed what the reader says: the
  // new stream starts from now, and the open ones hear of the change with it.
  Look();
}

void EventStreams::ScheduleLook() {
  // Keeps the rhythm when a look comes late, without making up for missed ones.
  const Clock::time_point now = Clock::now();
  next_look_ += limits_.poll_interval;
  if (next_look_ <= now) next_look_ = now + limits_.poll_interval;
  look_timer_.expires_at(next_look_);
  look_timer_.async_wait([this](const error_code& error) {
    if (!error) Look();
  });
}

void EventStreams::Look() {
  if (looking_ || streams_.empty() || on_closed_) return;
  looking_ = true;
  look_timer_.cancel();
  auto work = boost::asio::make_work_guard(io_);
  source_->Look([this, work](CardEvent event) {
    boost::asio::post(io_, [this, work, event = std::move(event)] { Looked(event); });
  });
}

void EventStreams::Looked(const CardEvent& event) {
  looking_ = false;
  const Clock::time_point now = Clock::now();
  std::vector<std::shared_ptr<EventStream>> open;
  for (const std::shared_ptr<EventStream>& stream : streams_) {
    const bool starts =
        std::any_of(starting_.begin(), starting_.end(),
                    [&stream](const auto& pending) { return pending.first == stream; });
    if (!starts) open.push_back(stream);
  }
  for (const std::shared_ptr<EventStream>& stream : open) stream->Send(event, now);
  const auto starting = std::move(starting_);
  starting_.clear();
  for (const auto& [stream, start] : starting) {
    // A stream that ended while it waited (the server stopping) does not start.
    if (std::find(streams_.begin(), streams_.end(), stream) != streams_.end()) start();
  }
  if (!streams_.empty() && !on_closed_) ScheduleLook();
}

void EventStreams::Review(const Admission& admission) {
  const std::vector<std::shared_ptr<EventStream>> open = streams_;
  for (const std::shared_ptr<EventStream>& stream : open) {
    const std::string& origin = stream->holder().origin;
    if (origin.empty()) continue;  // a program on this machine: no site's decision applies
    const SiteStanding standing = admission.StandingOf(origin);
    CardEvent event = AccessEvent(standing);
    if (event.data == stream->told()) continue;
    // A stream still waiting for its first look has sent nothing yet: it starts with the new
    // standing, or not at all.
    const bool starting =
        std::any_of(starting_.begin(), starting_.end(),
                    [&stream](const auto& pending) { return pending.first == stream; });
    if (starting && standing.MayCall()) continue;
    if (starting) {
      stream->Close();
      Ended(stream.get(), standing.state == SiteStanding::State::kDenied ? "denied" : "forgotten");
      continue;
    }
    stream->told() = event.data;
    if (standing.MayCall()) {
      stream->Send(event, Clock::now());
    } else {
      stream->Revoke(event,
                     standing.state == SiteStanding::State::kDenied ? "denied" : "forgotten");
    }
  }
}

std::string EventStreams::SitesJson() const {
  struct Count {
    std::size_t websocket = 0;
    std::size_t server_sent = 0;
  };
  std::map<std::string_view, Count> sites;
  for (const std::shared_ptr<EventStream>& stream : streams_) {
    Count& count = sites[stream->holder().origin];
    ++(stream->kind() == "WebSocket" ? count.websocket : count.server_sent);
  }
  std::string json = "[";
  for (const auto& [origin, count] : sites) {
    if (json.size() > 1) json += ',';
    json += "{\"origin\":";
    AppendJsonString(json, origin);
    json.append(",\"websocket\":")
        .append(std::to_string(count.websocket))
        .append(",\"server_sent\":")
        .append(std::to_string(count.server_sent))
        .append("}");
  }
  json += ']';
  return json;
}

void EventStreams::Ended(const EventStream* stream, std::string_view why) {
  const auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stream->opened())
          .count() /
      100;
  const std::string& origin = stream->holder().origin;
  console_.Err(stream->holder().client + " event stream closed: " + std::string(why) + " (" +
               std::string(stream->kind()) + ", " +
               (origin.empty() ? std::string("no origin") : EscapeForLog(origin)) + ", open " +
               std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s)");
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->get() != stream) continue;
    streams_.erase(it);
    break;
  }
  if (!streams_.empty()) return;
  look_timer_.cancel();
  if (source_ != nullptr) source_->Forget();
  if (on_closed_) std::exchange(on_closed_, nullptr)();
}

void EventStreams::CloseAll(std::function<void()> ended) {
  if (streams_.empty()) {
    ended();
    return;
  }
  on_closed_ = std::move(ended);
  look_timer_.cancel();
  const std::vector<std::shared_ptr<EventStream>> open = streams_;
  for (const std::shared_ptr<EventStream>& stream : open) stream->Stop();
}

void EventStreams::Abandon() {
  const std::vector<std::shared_ptr<EventStream>> open = streams_;
  for (const std::shared_ptr<EventStream>& stream : open) {
    stream->Close();
    Ended(stream.get(), "the service stopped (no answer to its close frame)");
  }
}

}  // namespace vyk
