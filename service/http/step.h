// What the serving loop does next with a connection: the one answer of every stage of a request,
// from the router's decision on its header to the Exchange's on its bytes.
#ifndef VYK_SERVICE_HTTP_STEP_H_
#define VYK_SERVICE_HTTP_STEP_H_

namespace vyk {

enum class Step {
  kRead,     // more of the request is needed
  kSend,     // send the reply, then close
  kClose,    // close without a word
  kStream,   // send the reply, an event stream's header, and hand the connection to the streams
  kUpgrade,  // hand the connection to the streams, which answer its WebSocket handshake
  kWait,     // the reply comes later (FormReply::Later): nothing to do until it is written
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_STEP_H_
