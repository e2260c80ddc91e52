// A virtual card in vpcd's virtual reader: connected to vpcd's TCP port, the card is in the
// field; closed, it is out. vpcd frames every message with a 2-byte big-endian length; a 1-byte
// message is control (00 power off, 01 power on, 02 reset, 04 the ATR, answered), a longer one a
// command APDU, answered with the response.
#ifndef VYK_PCSC_VCARD_VPCD_LINK_H_
#define VYK_PCSC_VCARD_VPCD_LINK_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vcard/virtual_card.h"

namespace vcard {

// vpcd's first reader waits on this port (the second one on the next).
constexpr uint16_t kVpcdPort = 35963;
// What one exchange with a card costs through a USB reader, roughly: each command waits this long
// before its answer.
constexpr std::chrono::milliseconds kExchangeDelay{10};

// The card is in the field for the life of the object; a thread of its own answers vpcd. Other
// threads may look at the card only through WithCard.
class InsertedCard {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when nothing listens there. Each
  // command APDU is answered `delay` after it came.
  explicit InsertedCard(VirtualCard& card, uint16_t port = kVpcdPort,
                        std::chrono::milliseconds delay = kExchangeDelay);
  // Takes the card out of the field.
  ~InsertedCard();
  InsertedCard(const InsertedCard&) = delete;
  InsertedCard& operator=(const InsertedCard&) = delete;

  // Runs `work` on the card while no command is being answered.
  template <typename Work>
  auto WithCard(Work work) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return work(card_);
  }
  // Whether vpcd is still connected.
  bool connected() const;

 private:
  void Serve();

  VirtualCard& card_;
  std::chrono::milliseconds delay_;
  int socket_ = -1;
  mutable std::mutex mutex_;
  bool connected_ = true;
  std::thread thread_;
};

}  // namespace vcard

#endif  // VYK_PCSC_VCARD_VPCD_LINK_H_
