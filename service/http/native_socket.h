// The few plain socket calls of the serving loop's direct path, where a request that is all there
// when it is accepted is read, answered and closed without the event loop's bookkeeping. Each
// platform has its own file: native_socket_posix.cpp (Linux, macOS), native_socket_win.cpp.
#ifndef VYK_SERVICE_HTTP_NATIVE_SOCKET_H_
#define VYK_SERVICE_HTTP_NATIVE_SOCKET_H_

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vyk::native {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
#else
using Socket = int;
#endif
using boost::system::error_code;

struct Accepted {
  Socket socket;
  // The peer's address, network order: the first 4 bytes for IPv4 (the rest zero), all 16 for
  // IPv6.
  std::array<unsigned char, 16> peer;
  bool v6;
};

// Once, on the listening socket: where the platform can, a connection is only handed to Accept
// once its first bytes have arrived (or after about a second), so that they can be read at once,
// and a waiting Accept gives up after `tick`.
void PrepareListener(Socket listener, std::chrono::milliseconds tick);

// Waits up to about `tick` for a connection on a blocking listening socket. nullopt when none
// came (or a signal or Interrupt cut the wait short); `error` is set only when accepting failed.
std::optional<Accepted> Accept(Socket listener, std::chrono::milliseconds tick, error_code& error);

// Any thread: ends a wait in Accept at once where the platform can, and refuses connections from
// then on. Elsewhere the wait ends within its tick.
void Interrupt(Socket listener);

// Reads what has already arrived, without waiting. 0 with `error` set to would_block when
// nothing has, to eof when the client has closed its side.
std::size_t ReceiveNow(Socket socket, boost::asio::mutable_buffer into, error_code& error);

// Waits up to `limit` for bytes to read (or the client's close); false when none came.
bool WaitReadable(Socket socket, std::chrono::microseconds limit);

// Which of `sockets` have bytes to read or a close to report, in one call and without waiting:
// element i answers for sockets[i]. All true when the call fails, so that each is looked at.
std::vector<bool> ReadableNow(const std::vector<Socket>& sockets);

// Sends what fits without waiting; `error` is would_block when nothing did.
std::size_t SendNow(Socket socket, boost::asio::const_buffer bytes, error_code& error);

// Shrinks the kernel's send buffer of `socket` to about `bytes` (the kernel may round it up).
void LimitSendBuffer(Socket socket, int bytes);

void Close(Socket socket);

// A second, non-blocking descriptor of the same connection, for the event streams to own where
// the event loop cannot hand its socket over (Windows before 8.1, wine); nullopt on failure.
// The connection stays open until both descriptors are closed.
std::optional<Socket> Duplicate(Socket socket);

// The local address a connection came in on; the unspecified address when it cannot be told.
boost::asio::ip::address LocalAddress(Socket socket);

}  // namespace vyk::native

#endif  // VYK_SERVICE_HTTP_NATIVE_SOCKET_H_
