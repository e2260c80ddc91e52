/*
 * Drives one TCP socket with poll for the time limits on reading. All methods share fd_: the
 * constructor sets it, and Reset closes it early and leaves -1, which keeps the destructor from
 * closing that number again.
 */
#include "client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/server_process.h"

namespace vyk::test {

using Clock = std::chrono::steady_clock;

Client::Client(int port) : fd_(Connect(port)) {}

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

bool Client::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what was taken and goes on. Without
    // MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Client::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

void Client::Reset() {
  const linger abrupt{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  close(fd_);
  fd_ = -1;
}

std::string Client::Receive(std::size_t max, std::chrono::milliseconds limit) {
  std::string received;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return received;
  received.resize(max);
  const ssize_t n = recv(fd_, received.data(), max, 0);
  received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return received;
}

Client::Ending Client::AwaitClose(std::chrono::milliseconds limit, std::string_view trickle,
                                  std::chrono::milliseconds interval) {
  Ending ending;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  auto next_byte = start + interval;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto until = trickle.empty() ? deadline : std::min(deadline, next_byte);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    pollfd p{fd_, POLLIN, 0};
    // The cast to milliseconds rounds down, so poll may wake just before next_byte; the clock
    // check below then sends nothing and the loop comes round again.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(wait.count(), 0))) > 0) {
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      // Zero is an orderly close and a negative result a reset; both count as closed.
      if (n <= 0) {
        ending.closed = true;
        break;
      }
      ending.received.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (!trickle.empty() && Clock::now() >= next_byte) {
      if (send(fd_, trickle.data(), 1, MSG_NOSIGNAL) != 1) {
        ending.closed = true;
        break;
      }
      trickle.remove_prefix(1);
      // Counted from the schedule rather than from now, so delays do not add up.
      next_byte += interval;
    }
  }
  ending.after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ending;
}

}  // namespace vyk::test
