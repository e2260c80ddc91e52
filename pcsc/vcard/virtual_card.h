// A contactless card as a PC/SC reader shows it: the simulator's card model behind the
// storage-card commands (class FF), with the reader's volatile key slots, the Classic
// authentication state and a tag's GET_VERSION, PWD_AUTH and FAST_READ through the D4 42
// pass-through frame.
#ifndef VYK_PCSC_VCARD_VIRTUAL_CARD_H_
#define VYK_PCSC_VCARD_VIRTUAL_CARD_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card.h"

namespace vcard {

using Bytes = std::vector<uint8_t>;

class VirtualCard {
 public:
  // Throws std::invalid_argument for a UID the kind does not take.
  explicit VirtualCard(const sim::CardIdentity& identity);

  // A storage-card ATR naming the card (Classic 1K, 4K, or the Ultralight family).
  Bytes Atr() const;
  // The field was switched off and on: authentication is gone and a halted tag answers again;
  // key slots stay.
  void PowerCycle();
  // The response to one command APDU, status word included.
  Bytes Answer(const Bytes& apdu);

  sim::Card& card() { return *card_; }
  // The commands answered so far (tests look at what the library sent): one exchange each.
  const std::vector<Bytes>& commands() const { return commands_; }
  // A tag of an older generation, without FAST_READ: it refuses the command (and halts) as it
  // refuses any other it does not know.
  void SetFastRead(bool supported) { fast_read_ = supported; }

 private:
  struct ClassicAuth {
    int trailer;
    uint8_t mode;
    sim::Key key;
  };

  Bytes LoadKey(const Bytes& apdu);
  Bytes Authenticate(const Bytes& apdu);
  Bytes Read(uint8_t address);
  Bytes Write(uint8_t address, const Bytes& data);
  Bytes PassThrough(const Bytes& frame);
  Bytes FastRead(uint8_t first, uint8_t last);
  bool IsTag() const;
  // A tag that NAKed a command answers nothing until the next power cycle.
  void Halt();
  // The key to give the tag model: the password given with PWD_AUTH, or one that surely fails.
  sim::Key TagKey() const;

  std::unique_ptr<sim::Card> card_;
  std::array<std::optional<sim::Key>, 2> slots_;
  std::optional<ClassicAuth> auth_;
  bool password_given_ = false;
  bool halted_ = false;
  bool fast_read_ = true;
  std::vector<Bytes> commands_;
};

}  // namespace vcard

#endif  // VYK_PCSC_VCARD_VIRTUAL_CARD_H_
