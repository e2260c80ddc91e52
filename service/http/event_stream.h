// The open card event streams (GET /events) of a server and the one watcher behind them: every
// stream gets the same events, from one look at the reader per poll interval however many
// streams are open, and none at all while none is.
//
// Streams are plain non-blocking sockets that only ever send. The serving loop calls Tick when
// TimeToNext says so, between requests, on the serving thread: a look at the reader never
// interrupts a command, and a stream never holds up a request. A client that stops reading is
// dropped once bytes have waited for it longer than StreamLimits::max_wait; the padded keep-alive
// comments see to it that bytes come to wait even on a quiet stream.
#ifndef VYK_SERVICE_HTTP_EVENT_STREAM_H_
#define VYK_SERVICE_HTTP_EVENT_STREAM_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/card_events.h"
#include "service/http/native_socket.h"
#include "service/http/server_limits.h"
#include "service/util/console.h"

namespace vyk {

class EventStreams {
 public:
  using Clock = std::chrono::steady_clock;

  EventStreams(const StreamLimits& limits, Console& console) : limits_(limits), console_(console) {}
  ~EventStreams() { CloseAll(); }
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Where the events come from; without it GET /events is answered like any other GET.
  void SetSource(CardEvents& source) { source_ = &source; }
  bool enabled() const { return source_ != nullptr; }

  bool empty() const { return streams_.empty(); }
  bool full() const { return streams_.size() >= limits_.max_streams; }
  std::size_t size() const { return streams_.size(); }

  // Takes over `socket`, sends it `header` and the present state. The first stream makes the
  // watcher look at the reader at once. `client` names the peer on the console.
  void Open(native::Socket socket, std::string_view header, std::string client);

  // How long until Tick is due, at most `limit`; zero when it is due now.
  std::chrono::microseconds TimeToNext(Clock::time_point now,
                                       std::chrono::microseconds limit) const;
  Clock::time_point NextDue() const;
  // Looks at the reader when the poll interval has passed, sends what changed and the keep-alive
  // comments, and lets go of the streams whose clients are gone or do not read.
  void Tick(Clock::time_point now);

  // A keep-alive comment of at least `size` bytes: comment lines of padding, each ended by a lone
  // CR, then ": keep-alive". A terminal shows only the last line, and a parser that splits lines
  // at LF alone sees one comment line.
  static std::string KeepAliveComment(std::size_t size);

  // Ends every stream: what is queued is sent as far as it goes without waiting.
  void CloseAll();

 private:
  struct Stream {
    native::Socket socket;
    std::string client;
    std::string unsent;
    // Since when bytes have been waiting for the client; empty while nothing waits.
    std::optional<Clock::time_point> waiting_since;
  };

  // Queues `text` (may be empty) on every stream, sends what the clients take, and drops those
  // that broke or stopped reading.
  void Send(std::string_view text, Clock::time_point now);
  // Sends what it can; false when the connection broke.
  static bool Flush(Stream& stream);
  // False when the client has closed its side or the connection broke.
  static bool StillThere(const Stream& stream);
  void Remove(std::size_t index, std::string_view reason);

  const StreamLimits& limits_;
  Console& console_;
  CardEvents* source_ = nullptr;
  std::vector<Stream> streams_;
  Clock::time_point next_look_{};
  Clock::time_point next_comment_{};
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_EVENT_STREAM_H_
