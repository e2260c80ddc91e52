// Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/error.hpp>
#include <cstring>

#include "service/http/native_socket.h"

namespace vyk::native {
namespace {

// Winsock keeps its error apart from errno, and a later socket call may replace it, so read it
// straight after the failure.
error_code LastError() { return {WSAGetLastError(), boost::asio::error::get_system_category()}; }

// Winsock takes lengths as int. A larger buffer is cut to 2147483647 bytes, and the count returned
// by the call tells how far it got.
int Clamp(std::size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

}  // namespace

// Nothing to prepare: Accept hands its tick to select on each call.
void PrepareListener(Socket, std::chrono::milliseconds) {}

std::optional<Accepted> Accept(Socket listener, std::chrono::milliseconds tick, error_code& error) {
  error = {};
  // accept itself cannot be given a time-out here.
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(tick.count() / 1000);
  timeout.tv_usec = static_cast<long>((tick.count() % 1000) * 1000);
  // Winsock ignores the first argument, which on POSIX systems would be the highest descriptor
  // plus one.
  const int selected = select(0, &ready, nullptr, nullptr, &timeout);
  if (selected == 0) return std::nullopt;
  if (selected == SOCKET_ERROR) {
    error = LastError();
    return std::nullopt;
  }
  sockaddr_storage peer{};
  int size = sizeof peer;
  const SOCKET socket = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
  if (socket == INVALID_SOCKET) {
    const int code = WSAGetLastError();
    // The client may have gone between select and accept; that is no failure of the listener, so
    // `error` stays clear.
    if (code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR) return std::nullopt;
    error = LastError();
    return std::nullopt;
  }
  // ReceiveNow and SendNow must never wait, and Windows has no per-call flag for that.
  u_long on = 1;
  ioctlsocket(socket, FIONBIO, &on);
  // The address starts as zeros, so for IPv4 the last twelve bytes stay zero.
  Accepted accepted{socket, {}, peer.ss_family == AF_INET6};
  if (accepted.v6) {
    std::memcpy(accepted.peer.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
  } else {
    std::memcpy(accepted.peer.data(), &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
  }
  return accepted;
}

// Passes no flag against waiting, so it relies on the socket being non-blocking already, as Accept
// makes it. A socket from elsewhere has to be set the same way first. As 0 from recv is read as
// the client's close, `into` must not be empty.
std::size_t ReceiveNow(Socket socket, boost::asio::mutable_buffer into, error_code& error) {
  error = {};
  const int n = recv(socket, static_cast<char*>(into.data()), Clamp(into.size()), 0);
  if (n > 0) return static_cast<std::size_t>(n);
  error = n == 0 ? error_code(boost::asio::error::eof) : LastError();
  return 0;
}

// select takes microseconds, so no rounding is needed: 1500000 us becomes 1 s and 500000 us. A
// failed select is negative and gives false, like a time-out.
bool WaitReadable(Socket socket, std::chrono::microseconds limit) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(limit.count() / 1'000'000);
  timeout.tv_usec = static_cast<long>(limit.count() % 1'000'000);
  return select(0, &ready, nullptr, nullptr, &timeout) > 0;
}

std::vector<bool> ReadableNow(const std::vector<Socket>& sockets) {
  std::vector<WSAPOLLFD> ready;
  ready.reserve(sockets.size());
  for (const Socket socket : sockets) ready.push_back({socket, POLLRDNORM, 0});
  // A zero time-out makes this a look, not a wait. On failure each socket is reported readable,
  // and a ReceiveNow on an idle one then just gives would_block.
  if (WSAPoll(ready.data(), static_cast<ULONG>(ready.size()), 0) == SOCKET_ERROR) {
    return std::vector<bool>(sockets.size(), true);
  }
  std::vector<bool> readable;
  readable.reserve(sockets.size());
  // Hang-ups and errors are reported without being asked for, so a non-zero revents covers a close
  // as well as data.
  for (const WSAPOLLFD& one : ready) readable.push_back(one.revents != 0);
  return readable;
}

// Like ReceiveNow, depends on the non-blocking mode set in Accept. The count can be smaller than
// the buffer, either because the kernel took only part or because Clamp cut the length.
std::size_t SendNow(Socket socket, boost::asio::const_buffer bytes, error_code& error) {
  error = {};
  const int n = send(socket, static_cast<const char*>(bytes.data()), Clamp(bytes.size()), 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  error = LastError();
  return 0;
}

void LimitSendBuffer(Socket socket, int bytes) {
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// A SOCKET is not a C runtime file descriptor, so close would not do here.
void Close(Socket socket) { closesocket(socket); }

boost::asio::ip::address LocalAddress(Socket socket) {
  sockaddr_storage local{};
  int size = sizeof local;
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

// A select in Accept ends within its tick.
void Interrupt(Socket) {}

// Winsock duplicates in two steps: the first call describes the connection for a given process,
// here this one, and WSASocketW opens a new descriptor from that description. FROM_PROTOCOL_INFO
// makes it take the family, type and protocol from `info`. The original stays open and still needs
// its own Close.
std::optional<Socket> Duplicate(Socket socket) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(socket, GetCurrentProcessId(), &info) != 0) return std::nullopt;
  const SOCKET copy =
      WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
  if (copy == INVALID_SOCKET) return std::nullopt;
  u_long non_blocking = 1;
  if (ioctlsocket(copy, FIONBIO, &non_blocking) != 0) {
    // The caller gets nullopt and could not close the copy itself.
    closesocket(copy);
    return std::nullopt;
  }
  return copy;
}

}  // namespace vyk::native
