#include "tests/support/event_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using Clock = std::chrono::steady_clock;

// "name data" of one event's lines; "message" when it names none.
std::string EventOf(const std::string& block) {
  std::string name = "message";
  std::string data;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(at, end - at);
    if (line.rfind("event: ", 0) == 0) name = line.substr(7);
    if (line.rfind("data: ", 0) == 0) data = line.substr(6);
    at = end + 1;
  }
  return name + " " + data;
}

}  // namespace

EventClient::EventClient(int port, const EventClientOptions& options)
    : fd_(Connect(port, options.receive_buffer)) {
  if (fd_ < 0) return;
  std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!options.origin.empty()) request += "Origin: " + options.origin + "\r\n";
  request += "Accept: text/event-stream\r\n\r\n";
  if (options.trickle) {
    const std::string first = request.substr(0, 20);
    if (send(fd_, first.data(), first.size(), MSG_NOSIGNAL) < 0) closed_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    request.erase(0, 20);
  }
  if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) closed_ = true;
}

EventClient::~EventClient() {
  if (fd_ >= 0) close(fd_);
}

std::string EventClient::Head(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (received_.find("\r\n\r\n") == std::string::npos && Fill(deadline)) {
  }
  const std::size_t end = received_.find("\r\n\r\n");
  if (end == std::string::npos) return received_;
  head_ = received_.substr(0, end + 4);
  received_.erase(0, end + 4);
  return head_;
}

std::string EventClient::Next(std::chrono::milliseconds limit) {
  if (head_.empty() && Head(limit).find("\r\n\r\n") == std::string::npos) return {};
  const auto deadline = Clock::now() + limit;
  while (true) {
    const std::size_t end = received_.find("\n\n");
    if (end != std::string::npos) {
      const std::string block = received_.substr(0, end);
      received_.erase(0, end + 2);
      if (block.rfind(':', 0) == 0) {
        ++comments_;
        continue;
      }
      return EventOf(block);
    }
    if (!Fill(deadline)) return {};
  }
}

bool EventClient::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::size_t at = received_.find(text);
  while (at == std::string::npos) {
    if (!Fill(deadline)) return false;
    at = received_.find(text);
  }
  received_.erase(0, at + text.size());
  return true;
}

bool EventClient::EndsCleanly(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Fill(deadline)) {
  }
  return closed_ && !reset_;
}

bool EventClient::EndsWithin(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Fill(deadline)) {
  }
  return closed_ && received_.find("event: ") == std::string::npos;
}

bool EventClient::Fill(Clock::time_point deadline) {
  if (closed_ || fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd ready{fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    closed_ = true;
    reset_ = n < 0;
    return false;
  }
  received_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace vyk::test
