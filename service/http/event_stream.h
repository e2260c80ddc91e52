// The open card event streams (GET /events) of a server and the one watcher behind them: every
// stream gets the same events, from one look at the reader per poll interval however many
// streams are open, and none at all while none is.
//
// A stream is a WebSocket (what pages get, through the JavaScript client: it does not hold one of
// the browser's few HTTP connections to the service) or server-sent events (curl -N, EventSource).
// Both live on the serving thread's event loop, as the requests do, so a stream never holds up a
// request; a look at the reader is a job of the reader thread's queue, as a command is, so it
// never interrupts one.
//
// A stream opened by a page belongs to the page's site: when the person changes their decision on
// it, the site's streams hear of it at once (an "access" event), and when the site may no longer
// call, the event is its stream's last.
//
// Clients that stop reading: a WebSocket is first pinged StreamLimits::ping_interval after it
// opened, then whenever no ping waits for its answer (looked at every half pong_deadline), and
// closed when it has not answered a ping within StreamLimits::pong_deadline, whatever else it
// sends. A
// server-sent event stream has no answer to wait for; its client is dropped when a write of ours
// has waited longer than StreamLimits::max_wait, or more than StreamLimits::max_unsent bytes wait
// for it. On a quiet stream that shows late or never: the kernels take a few hundred kilobytes
// first.
#ifndef VYK_SERVICE_HTTP_EVENT_STREAM_H_
#define VYK_SERVICE_HTTP_EVENT_STREAM_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/access/admission.h"
#include "service/http/card_events.h"
#include "service/http/request_parser.h"
#include "service/http/server_limits.h"
#include "service/util/console.h"

namespace vyk {

class EventStream;

class EventStreams {
 public:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::ip::tcp::socket;

  EventStreams(boost::asio::io_context& io, const StreamLimits& limits, Console& console);
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Where the events come from; without it GET /events is answered like any other GET.
  void SetSource(CardEvents& source) { source_ = &source; }
  bool enabled() const { return source_ != nullptr; }

  bool empty() const { return streams_.empty(); }
  // Whether a new stream of `site` finds no slot: its site's are taken, or all are. A WebSocket
  // takes its slot from the start of its handshake.
  bool full(std::string_view site) const;

  // Who holds a stream: the peer as the console names it, and the page's origin in its normal
  // form (empty for a program on this machine, which sends none).
  struct Holder {
    std::string client;
    std::string origin;
    AccessScope scope = AccessScope::kChange;  // as admitted
    // Whose slots it takes (StreamLimits::max_streams_per_site; RequestRouter::StreamSite).
    std::string site;
  };

  // Takes over `socket`, sends it `header` (the reply that opens a server-sent event stream) and
  // the present state.
  void OpenServerSent(Socket socket, std::string header, Holder holder);
  // Takes over `socket` and answers the WebSocket handshake in `request`; `accepted` hears whether
  // it succeeded (the access line). Then sends the present state.
  void OpenWebSocket(Socket socket, const RequestParser::Request& request, Holder holder,
                     std::function<void(bool)> accepted);

  // After the person's decision: every stream of a site whose standing changed gets an access
  // event; a site that may no longer call loses its streams right after it, so that no card event
  // reaches it past the decision.
  void Review(const Admission& admission);

  // The open streams by site, for the console page:
  // [{"origin":"https://a.example","websocket":1,"server_sent":0},...], a program's under "".
  std::string SitesJson() const;

  // Ends every stream: a WebSocket gets a close frame saying "Server stopped". `ended` runs once
  // the last stream is gone (at once when none is open).
  void CloseAll(std::function<void()> ended);
  // After CloseAll: closes the streams still open at once.
  void Abandon();

  // The text of a server-sent event, and of a WebSocket message.
  static std::string ServerSentText(const CardEvent& event);
  static std::string WebSocketText(const CardEvent& event);
  // {"state":"allowed|denied|pending","scope":"read|change|"}: where a site stands, as its
  // streams hear it.
  static CardEvent AccessEvent(const SiteStanding& standing);

  // For the streams: the first event of a new one, and the end of one, which the console hears
  // of with `why`.
  CardEvent Present() const { return source_->Present(); }
  void Ended(const EventStream* stream, std::string_view why);
  const StreamLimits& limits() const { return limits_; }

 private:
  // Takes a stream into its slot and starts it (`start`) after a fresh look, so that its first
  // event tells the present state: the first stream makes the watcher start afresh.
  void Add(const std::shared_ptr<EventStream>& stream, std::function<void()> start);
  void ScheduleLook();
  // Asks the watcher to look, unless a look is under way; Looked follows on this thread.
  void Look();
  void Looked(const CardEvent& event);

  const StreamLimits& limits_;
  Console& console_;
  CardEvents* source_ = nullptr;
  std::vector<std::shared_ptr<EventStream>> streams_;
  // Streams in their slots that start once the look under way has answered.
  std::vector<std::pair<std::shared_ptr<EventStream>, std::function<void()>>> starting_;
  bool looking_ = false;
  boost::asio::io_context& io_;
  boost::asio::steady_timer look_timer_;
  Clock::time_point next_look_{};
  std::function<void()> on_closed_;  // while CloseAll waits for the last stream
};

// One stream, as EventStreams drives it.
class EventStream {
 public:
  EventStream(EventStreams::Holder holder, std::string_view kind)
      : holder_(std::move(holder)), kind_(kind), opened_(EventStreams::Clock::now()) {}
  virtual ~EventStream() = default;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  const EventStreams::Holder& holder() const { return holder_; }
  // "WebSocket" or "server-sent".
  std::string_view kind() const { return kind_; }
  EventStreams::Clock::time_point opened() const { return opened_; }
  // The access event last sent, or the one the stream would have had at its start.
  std::string& told() { return told_; }

  // Queues `event` (and, for server-sent events, the keep-alive comment when it is due).
  virtual void Send(const CardEvent& event, EventStreams::Clock::time_point now) = 0;
  // Ends the stream as the server stops; EventStreams::Ended follows once it has.
  virtual void Stop() = 0;
  // Closes the connection at once, without a word to anyone.
  virtual void Close() = 0;
  // Sends `last`, then ends the stream: a WebSocket with close code 1008 and `reason`.
  virtual void Revoke(const CardEvent& last, std::string_view reason) = 0;

 private:
  EventStreams::Holder holder_;
  std::string_view kind_;
  EventStreams::Clock::time_point opened_;
  std::string told_;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_EVENT_STREAM_H_
