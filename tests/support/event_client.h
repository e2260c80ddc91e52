// A server-sent event stream (GET /events) as curl -N or a page's fetch holds one: the reply
// header, then the events as "name data", comments left out.
#ifndef VYK_TESTS_SUPPORT_EVENT_CLIENT_H_
#define VYK_TESTS_SUPPORT_EVENT_CLIENT_H_

#include <chrono>
#include <string>

namespace vyk::test {

struct EventClientOptions {
  // The Origin header a page's fetch sends; empty: none, as curl.
  std::string origin;
  // Shrinks the socket's receive buffer before connecting (0: leave it).
  int receive_buffer = 0;
  // Sends the request in two pieces, so that it has to wait in the event loop.
  bool trickle = false;
};

class EventClient {
 public:
  explicit EventClient(int port, const EventClientOptions& options = {});
  ~EventClient();
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  // The reply header, once it is all there (what came when the connection closed before).
  std::string Head(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The next event as "name data"; "" when none came in time or the stream ended. The header
  // comes first, within a `limit` of its own.
  std::string Next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Reads until `text` has arrived (true, and all up to its end is taken) or `limit` has passed
  // or the stream has ended.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Reads until the server closes: true when it did so cleanly within `limit`.
  bool EndsCleanly(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Reads until the server closes: true when it did so within `limit`, cleanly or not, with no
  // event left unread.
  bool EndsWithin(std::chrono::milliseconds limit);

  bool connected() const { return fd_ >= 0; }
  int comments() const { return comments_; }
  // What has come and is not taken yet.
  const std::string& received() const { return received_; }

 private:
  // One read; false when nothing more can come before `deadline`.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string received_;
  std::string head_;
  bool closed_ = false;
  bool reset_ = false;
  int comments_ = 0;
};

}  // namespace vyk::test

#endif  // VYK_TESTS_SUPPORT_EVENT_CLIENT_H_
