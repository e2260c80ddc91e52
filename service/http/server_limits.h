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
  // A client that stops reading shows only once the kernels stop taking what is sent to it: its
  // receive buffer (about 170 KiB with Linux's defaults, on loopback) and our send buffer must
  // fill first. The keep-alive comments are padded for that: 24 KiB every 5 s fill them within
  // about 40 s on a stream that is otherwise quiet, and the client is dropped 5 s later.
  //
  // Bytes that wait longer than this for a client mean that it has stopped reading.
  std::chrono::milliseconds max_wait{5'000};
  // More than this waiting for a client drops it at once: what a stalled client may cost in
  // memory.
  std::size_t max_unsent = std::size_t{64} * 1024;
  // The kernel's send buffer of a stream: small, so that a stalled client's backlog shows soon.
  int send_buffer = 4096;
  // How often the reader is asked for the card while a stream is open (CARD_POLL_MS).
  std::chrono::milliseconds poll_interval{250};
  // How often every stream gets a comment, whatever else it gets: it keeps proxies and browsers
  // from giving up on a quiet stream, and its padding fills the buffers of a stalled client.
  std::chrono::milliseconds keep_alive{5'000};
  // A keep-alive comment's size in bytes, padding included.
  std::size_t keep_alive_size = std::size_t{24} * 1024;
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
