// Linux and macOS.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstring>

#include "service/http/native_socket.h"

namespace vyk::native {
namespace {

// Reads errno, so it has to run straight after the failed call, before another call can overwrite
// the value.
error_code LastError() { return {errno, boost::asio::error::get_system_category()}; }

// Signals (SIGINT reaches whichever thread it likes) must not fail a call.
bool Interrupted() { return errno == EINTR; }

#ifdef MSG_NOSIGNAL
// Without MSG_NOSIGNAL, a send to a client that has gone would raise SIGPIPE, which ends the
// process by default; with it the send just fails with EPIPE.
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // SO_NOSIGPIPE is set on each socket instead
#endif

}  // namespace

void PrepareListener(Socket listener, std::chrono::milliseconds tick) {
#ifdef __linux__
  const int seconds = 1;
  setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
  // Linux applies a receive time-out to accept, which spares a poll before each one.
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(tick.count() / 1000);
  // tv_usec holds only the part below a second: a tick of 1500 ms gives 1 s and 500000 us. Linux
  // takes an all-zero time-out as none, so a tick of 0 would let accept wait without end.
  timeout.tv_usec = static_cast<suseconds_t>(tick.count() % 1000 * 1000);
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#else
  (void)listener;
  (void)tick;
#endif
}

// On Linux the wait is bounded by the time-out PrepareListener put on the socket, so that call
// must come first and `tick` is ignored here. Elsewhere poll does the waiting and accept then
// takes the connection.
std::optional<Accepted> Accept(Socket listener, std::chrono::milliseconds tick, error_code& error) {
  error = {};
#ifndef __linux__
  pollfd ready{listener, POLLIN, 0};
  const int polled = poll(&ready, 1, static_cast<int>(tick.count()));
  if (polled == 0 || (polled < 0 && Interrupted())) return std::nullopt;
  if (polled < 0) {
    error = LastError();
    return std::nullopt;
  }
#else
  (void)tick;
#endif
  sockaddr_storage peer;  // NOLINT(cppcoreguidelines-pro-type-member-init): accept fills it
  socklen_t size = sizeof peer;
  const int socket = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
  if (socket < 0) {
    // A time-out, a signal, or a client gone before it was taken: nothing to serve.
    if (errno == EAGAIN || errno == EWOULDBLOCK || Interrupted() || errno == ECONNABORTED) {
      return std::nullopt;
    }
    error = LastError();
    return std::nullopt;
  }
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  Accepted accepted{socket, {}, peer.ss_family == AF_INET6};
  if (accepted.v6) {
    std::memcpy(accepted.peer.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
  } else {
    std::memcpy(accepted.peer.data(), &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
  }
  return accepted;
}

std::size_t ReceiveNow(Socket socket, boost::asio::mutable_buffer into, error_code& error) {
  error = {};
  ssize_t n = 0;
  do {
    // MSG_DONTWAIT keeps this one call from waiting, whatever the socket's own mode is.
    n = recv(socket, into.data(), into.size(), MSG_DONTWAIT);
  } while (n < 0 && Interrupted());
  if (n > 0) return static_cast<std::size_t>(n);
  // recv reports the client's close as 0, not as an error. It can also return 0 for an empty
  // `into`, so the buffer must have room.
  error = n == 0 ? error_code(boost::asio::error::eof) : LastError();
  return 0;
}

bool WaitReadable(Socket socket, std::chrono::microseconds limit) {
  pollfd ready{socket, POLLIN, 0};
  // poll counts whole milliseconds; round up so that a short wait is not no wait.
  const int milliseconds = static_cast<int>((limit.count() + 999) / 1000);
  // 1 us waits 1 ms, 1500 us waits 2 ms, and 0 only looks. A signal or a failed poll gives -1 and
  // so counts as nothing to read.
  return poll(&ready, 1, milliseconds) > 0;
}

std::vector<bool> ReadableNow(const std::vector<Socket>& sockets) {
  std::vector<pollfd> ready;
  ready.reserve(sockets.size());
  for (const Socket socket : sockets) ready.push_back({socket, POLLIN, 0});
  if (poll(ready.data(), ready.size(), 0) < 0) return std::vector<bool>(sockets.size(), true);
  std::vector<bool> readable;
  readable.reserve(sockets.size());
  // poll also reports hang-ups and errors that were not asked for; testing for POLLIN alone would
  // miss them.
  for (const pollfd& one : ready) readable.push_back(one.revents != 0);
  return readable;
}

// May send less than all of `bytes`: the count returned tells the caller where the rest begins.
std::size_t SendNow(Socket socket, boost::asio::const_buffer bytes, error_code& error) {
  error = {};
  ssize_t n = 0;
  do {
    n = send(socket, bytes.data(), bytes.size(), kSendFlags);
  } while (n < 0 && Interrupted());
  if (n >= 0) return static_cast<std::size_t>(n);
  error = LastError();
  return 0;
}

void LimitSendBuffer(Socket socket, int bytes) {
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void Close(Socket socket) { close(socket); }

boost::asio::ip::address LocalAddress(Socket socket) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  // The default address is the unspecified IPv4 one.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return {};
  if (local.ss_family == AF_INET6) {
    boost::asio::ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(local).sin6_addr, 16);
    return boost::asio::ip::address_v6(bytes);
  }
  boost::asio::ip::address_v4::bytes_type bytes{};
  std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in&>(local).sin_addr, 4);
  return boost::asio::ip::address_v4(bytes);
}

void Interrupt(Socket listener) {
#ifdef __linux__
  // Takes the socket out of the listening state: a waiting accept fails at once.
  shutdown(listener, SHUT_RD);
#else
  (void)listener;
#endif
}

std::optional<Socket> Duplicate(Socket socket) {
  // Close-on-exec is set in the same step, so a process started by another thread cannot inherit
  // the copy in between.
  const int copy = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  const int flags = fcntl(copy, F_GETFL);
  // O_NONBLOCK belongs to the open connection, not to the descriptor, so the original socket
  // becomes non-blocking as well.
  if (flags < 0 || fcntl(copy, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(copy);
    return std::nullopt;
  }
  return copy;
}

}  // namespace vyk::native
