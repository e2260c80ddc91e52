// Where the HTTP layer asks the layer above what happened to the card in the reader's field: the
// seam between the event streams and the reader. The streams never touch the reader themselves.
#ifndef VYK_SERVICE_HTTP_CARD_EVENTS_H_
#define VYK_SERVICE_HTTP_CARD_EVENTS_H_

#include <string>

namespace vyk {

// One event: its name ("card", "removed", "status") and its data, one line of JSON. The HTTP
// layer frames it for each stream (a server-sent event, or a WebSocket message).
struct CardEvent {
  std::string name;
  std::string data;

  bool empty() const { return name.empty(); }
};

// Called on the serving thread only, between requests, and only while at least one stream is
// open.
class CardEvents {
 public:
  virtual ~CardEvents() = default;
  // Looks at the reader now (library calls). Returns the event for what changed since the last
  // look, or an empty one when nothing did. The first look after Forget always returns the
  // present state.
  virtual CardEvent Look() = 0;
  // The event telling the present state as of the last look: a new stream's first event.
  virtual CardEvent Present() const = 0;
  // The last stream has closed: the next Look starts afresh.
  virtual void Forget() = 0;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_CARD_EVENTS_H_
