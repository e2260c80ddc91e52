// Every limit and timing of the serving loop, in one place.
#ifndef VYK_SERVICE_HTTP_SERVER_LIMITS_H_
#define VYK_SERVICE_HTTP_SERVER_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace vyk {

// The card event streams (GET /events): long-lived connections apart from the waiting ones.
struct StreamLimits {
  // Streams open at once, WebSockets and server-sent events together, of one site (a registrable
  // domain, site_name.h) and in all; the next one is refused with 503.
  std::size_t max_streams_per_site = 16;
  std::size_t max_streams = 64;
  // How often the reader is asked for the card while a stream is open (CARD_POLL_MS).
  std::chrono::milliseconds poll_interval{250};

  // A WebSocket's handshake must be done within this.
  std::chrono::milliseconds handshake_timeout{10'000};
  // A WebSocket is first pinged this long after it opened, then whenever no ping waits for its
  // answer (looked at every half pong_deadline), and closed when it has not answered a ping
  // within pong_deadline, whatever else it sends: a client that stops reading frees its slot
  // within the two together.
  std::chrono::milliseconds ping_interval{5'000};
  std::chrono::milliseconds pong_deadline{10'000};
  // A WebSocket client has nothing to say; a longer message than this closes its stream.
  std::size_t max_client_message = 4096;

  // A server-sent event stream gets a comment after this long without anything else, so that
  // proxies and browsers do not give up on a quiet stream.
  std::chrono::milliseconds keep_alive{15'000};
  // A write that waits longer than this for the client, or more bytes than this waiting, mean
  // that it has stopped reading (a WebSocket has its pings besides).
  std::chrono::milliseconds max_wait{5'000};
  std::size_t max_unsent = std::size_t{64} * 1024;
  // The kernel's send buffer of a server-sent event stream: small, so that a stalled client's
  // backlog shows sooner.
  int send_buffer = 4096;

  // How long Stop waits for the streams to end (a WebSocket client's answer to the close).
  std::chrono::milliseconds close_wait{1000};
};

struct ServerLimits {
  // A client's time to deliver its whole request, and to take its reply.
  std::chrono::milliseconds request_deadline{10'000};
  // Connections that may wait at once; beyond it, the longest-waiting one is dropped. Also the
  // listening socket's backlog: with the classic 5, a few clients connecting at once overflow
  // the kernel's queue, and each one dropped there waits a second or more to retry.
  std::size_t max_connections = 64;
  std::size_t max_header = std::size_t{16} * 1024;
  // A URL-encoded or multipart body; a longer one is dropped, not answered.
  std::size_t max_body = std::size_t{1024} * 1024;

  // After a failed accept (out of descriptors and the like): try again after this, not at once.
  std::chrono::milliseconds accept_retry{50};
  // How long a reply's connection is drained of what the client sent beyond its request.
  std::chrono::milliseconds linger{1000};

  // Read sizes: a header's first read, and a body's reads at most.
  std::size_t header_chunk = 4096;
  std::size_t body_chunk = std::size_t{64} * 1024;

  StreamLimits streams;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_SERVER_LIMITS_H_
