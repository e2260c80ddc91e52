// The framing of a server-sent event, as the card event streams send it: the layer above hands
// the event's name and its one-line data (JSON), the HTTP layer frames them.
#ifndef VYK_SERVICE_HTTP_SERVER_SENT_EVENT_H_
#define VYK_SERVICE_HTTP_SERVER_SENT_EVENT_H_

#include <string>
#include <string_view>

#include "service/util/append.h"

namespace vyk {

// "event: NAME\ndata: DATA\n\n"; `data` holds no line end.
inline std::string ServerSentEvent(std::string_view name, std::string_view data) {
  std::string event;
  AppendAll(event, {"event: ", name, "\ndata: ", data, "\n\n"});
  return event;
}

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_SERVER_SENT_EVENT_H_
