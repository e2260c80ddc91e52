#include "vcard/vpcd_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace vcard {

namespace {

constexpr uint8_t kPowerOff = 0x00;
constexpr uint8_t kPowerOn = 0x01;
constexpr uint8_t kReset = 0x02;
constexpr uint8_t kGetAtr = 0x04;

// Loops because TCP may deliver a message in pieces; false means the peer closed or the read
// failed.
bool ReadAll(int fd, uint8_t* bytes, std::size_t count) {
  // Without a quick ACK before each read, every exchange waits about 40 ms for the delayed ACK.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  for (std::size_t got = 0; got < count;) {
    const ssize_t n = recv(fd, bytes + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool SendMessage(int fd, const Bytes& payload) {
  Bytes message = {static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  message.insert(message.end(), payload.begin(), payload.end());
  for (std::size_t sent = 0; sent < message.size();) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by default
    // end the process.
    const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

InsertedCard::InsertedCard(VirtualCard& card, uint16_t port, std::chrono::milliseconds delay)
    : card_(card), delay_(delay) {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket_);
    throw std::runtime_error("no virtual reader listens on 127.0.0.1:" + std::to_string(port));
  }
  const int one = 1;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  thread_ = std::thread([this] { Serve(); });
}

InsertedCard::~InsertedCard() {
  // Shutdown wakes a recv blocked in Serve so that join can return; close comes last, when no
  // thread uses the descriptor.
  shutdown(socket_, SHUT_RDWR);
  thread_.join();
  close(socket_);
}

bool InsertedCard::connected() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void InsertedCard::Serve() {
  while (true) {
    uint8_t length[2];
    if (!ReadAll(socket_, length, 2)) break;
    Bytes message(static_cast<std::size_t>(length[0] << 8 | length[1]));
    if (!ReadAll(socket_, message.data(), message.size())) break;
    Bytes answer;
    bool answered = true;
    if (message.size() > 1) std::this_thread::sleep_for(delay_);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (message.size() == 1) {
        answered = message[0] == kGetAtr;
        if (answered) answer = card_.Atr();
        if (message[0] == kPowerOff || message[0] == kPowerOn || message[0] == kReset) {
          card_.PowerCycle();
        }
      } else {
        answer = card_.Answer(message);
      }
    }
    if (answered && !SendMessage(socket_, answer)) break;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  connected_ = false;
}

}  // namespace vcard
