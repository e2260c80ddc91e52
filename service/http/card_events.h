// Where the HTTP layer asks the layer above what happened to the card in the reader's field: the
// seam between the event streams and the reader. The streams never touch the reader themselves.
#ifndef VYK_SERVICE_HTTP_CARD_EVENTS_H_
#define VYK_SERVICE_HTTP_CARD_EVENTS_H_

#include <functional>
#include <string>

namespace vyk {

// One event: its name ("card", "removed", "status") and its data, one line of JSON. The HTTP
// layer frames it for each stream (a server-sent event, or a WebSocket message).
struct CardEvent {
  std::string name;
  std::string data;

  bool empty() const { return name.empty(); }
};

// Called on the serving thread only, and only while at least one stream is open.
class CardEvents {
 public:
  virtual ~CardEvents() = default;
  // Looks at the reader (library calls, off the serving thread) and gives `seen` the event for
  // what changed since the last look, or an empty one when nothing did (or the look could not
  // be made), once, from any thread. The first look after Forget tells the present state.
  virtual void Look(std::function<void(CardEvent)> seen) = 0;
  // The event telling the present state as of the last look: a new stream's first event.
  virtual CardEvent Present() const = 0;
  // The last stream has closed: the next Look starts afresh.
  virtual void Forget() = 0;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_CARD_EVENTS_H_
