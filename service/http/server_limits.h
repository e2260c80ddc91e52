// Every limit and timing of the serving loop, in one place.
#ifndef VYK_SERVICE_HTTP_SERVER_LIMITS_H_
#define VYK_SERVICE_HTTP_SERVER_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace vyk {

// The card event streams (GET /events): long-lived connections apart from the waiting ones.
struct StreamLimits {
  // Streams open at once; the next one is refused with 503.
  std::size_t max_streams = 16;
  // A client whose unsent bytes pass this has stopped reading: it is dropped. Events are a few
  // dozen bytes, so a reading client never comes near it.
  std::size_t max_unsent = 4096;
  // The kernel's send buffer of a stream: small, so that a client that stops reading is noticed
  // after a few kilobytes rather than megabytes.
  int send_buffer = 4096;
  // How often the reader is asked for the card while a stream is open (CARD_POLL_MS).
  std::chrono::milliseconds poll_interval{250};
  // The longest silence on a stream: a comment line then keeps proxies and browsers from
  // giving up on it.
  std::chrono::milliseconds keep_alive{15'000};
  // How long Stop waits for the serving thread to end the open streams.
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

  // How late a waiting connection may be caught past its deadline, how long the console may
  // hold lines back when nothing happens, and, where a waiting accept cannot be interrupted, how
  // often the direct path looks at the stop flag.
  std::chrono::milliseconds tick{100};
  // How long the direct path waits for a request that is not there yet when its connection is
  // accepted, before moving the connection to the event loop.
  std::chrono::microseconds first_bytes_wait{1000};
  // After a failed accept (out of descriptors and the like): try again after this, not at once.
  std::chrono::milliseconds accept_retry{50};
  // How long a reply's connection is drained of what the client sent beyond its request.
  std::chrono::milliseconds linger{1000};

  // Read sizes: a header's first read, and a body's reads at most.
  std::size_t header_chunk = 4096;
  std::size_t body_chunk = std::size_t{64} * 1024;
  // A request with a bigger body leaves its buffer behind rather than keep the memory.
  std::size_t spare_buffer_capacity = std::size_t{64} * 1024;

  StreamLimits streams;
};

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_SERVER_LIMITS_H_
