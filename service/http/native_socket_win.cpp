// Windows.
#include <winsock2.h>

#include <boost/asio/error.hpp>
#include <cstring>

#include "service/http/native_socket.h"

namespace vyk::native {
namespace {

error_code LastError() { return {WSAGetLastError(), boost::asio::error::get_system_category()}; }

int Clamp(std::size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

}  // namespace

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
  const int selected = select(0, &ready, nullptr, nullptr, &timeout);
  if (selected == 0) return std::nullopt;
  if (selected == SOCKET_ERROR) {
    error = LastError();
    return std::nullopt;
  }
  sockaddr_in peer{};
  int size = sizeof peer;
  const SOCKET socket = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
  if (socket == INVALID_SOCKET) {
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR) return std::nullopt;
    error = LastError();
    return std::nullopt;
  }
  // ReceiveNow and SendNow must never wait, and Windows has no per-call flag for that.
  u_long on = 1;
  ioctlsocket(socket, FIONBIO, &on);
  Accepted accepted{socket, {}};
  std::memcpy(accepted.peer.data(), &peer.sin_addr.s_addr, accepted.peer.size());
  return accepted;
}

std::size_t ReceiveNow(Socket socket, boost::asio::mutable_buffer into, error_code& error) {
  error = {};
  const int n = recv(socket, static_cast<char*>(into.data()), Clamp(into.size()), 0);
  if (n > 0) return static_cast<std::size_t>(n);
  error = n == 0 ? error_code(boost::asio::error::eof) : LastError();
  return 0;
}

bool WaitReadable(Socket socket, std::chrono::microseconds limit) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(limit.count() / 1'000'000);
  timeout.tv_usec = static_cast<long>(limit.count() % 1'000'000);
  return select(0, &ready, nullptr, nullptr, &timeout) > 0;
}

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

void Close(Socket socket) { closesocket(socket); }

// A select in Accept ends within its tick.
void Interrupt(Socket) {}

}  // namespace vyk::native
