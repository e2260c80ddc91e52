// The long-lived objects every request of a server uses.
#ifndef VYK_SERVICE_HTTP_SERVING_CONTEXT_H_
#define VYK_SERVICE_HTTP_SERVING_CONTEXT_H_

#include <functional>
#include <string>

#include "service/access/consent.h"
#include "service/access/origin_policy.h"
#include "service/http/event_stream.h"
#include "service/http/form_handler.h"
#include "service/http/http_date.h"
#include "service/http/server_limits.h"
#include "service/util/console.h"

namespace vyk {

class AccessDesk;

struct ServingContext {
  FormHandler& forms;
  Console& console;
  HttpDate& date;
  const ServerLimits& limits;
  const OriginPolicy& origins;
  // The server's card event streams, for GET /events; null where there are none.
  EventStreams* streams = nullptr;
  // The console page and the person's decisions on origins; null where there are none.
  Consent* consent = nullptr;
  // Pages asking where they stand, their tickets and what each site did; null where there are
  // none.
  AccessDesk* access = nullptr;
  // The reader library's state as JSON, for the console page; empty where there is no library.
  std::function<std::string()> reader_state{};
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_SERVING_CONTEXT_H_
