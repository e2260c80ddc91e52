// A raw loopback client for misbehaving on purpose: partial sends, trickles, resets, silence.
#ifndef VYK_TESTS_HOSTILE_CLIENT_H_
#define VYK_TESTS_HOSTILE_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>

namespace vyk::test {

class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of `bytes`; false when the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  // Closes with a reset instead of an orderly close (SO_LINGER with zero time).
  void Reset();

  // At most `max` bytes, whatever has come within `limit`.
  std::string Receive(std::size_t max, std::chrono::milliseconds limit);

  struct Ending {
    bool closed = false;  // by the server, before the limit
    std::string received;
    std::chrono::milliseconds after{0};  // from the call
  };
  // Reads until the server closes or resets the connection, or `limit` passes. While it waits,
  // sends `trickle` one byte every `interval`.
  Ending AwaitClose(std::chrono::milliseconds limit, std::string_view trickle = {},
                    std::chrono::milliseconds interval = std::chrono::milliseconds(100));

 private:
  int fd_ = -1;
};

}  // namespace vyk::test

#endif  // VYK_TESTS_HOSTILE_CLIENT_H_
