// A simulated card: its identity and memory, and the block/page access the reader offers.
#ifndef VYK_SIM_CARD_H_
#define VYK_SIM_CARD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "bytes.h"
#include "card_kind.h"
#include "tolvane/status.h"

namespace sim {

struct CardIdentity {
  CardKind kind;
  std::vector<uint8_t> uid;
  uint8_t sak;
};

class Card {
 public:
  virtual ~Card() = default;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  const CardIdentity& identity() const { return identity_; }
  const KindInfo& info() const { return InfoOf(identity_.kind); }

  // `out` is written only on success. A tag read returns four pages from the address.
  virtual tolvane::Status Read(int32_t address, int32_t auth_mode, const Key& key,
                               Block& out) const = 0;
  // A tag write takes the first four bytes of `data` as the page.
  virtual tolvane::Status Write(int32_t address, int32_t auth_mode, const Key& key,
                                const Block& data) = 0;

  // Raw memory, for scenario presets and the state file: no access rules apply.
  const std::vector<uint8_t>& memory() const { return memory_; }
  // Throws std::invalid_argument unless `bytes` is one unit (block or page) inside the card.
  void SetUnit(int address, const std::vector<uint8_t>& bytes);
  // Throws std::invalid_argument unless `memory` has the card's size.
  void Restore(std::vector<uint8_t> memory);

 protected:
  Card(CardIdentity identity, std::vector<uint8_t> memory);

  std::vector<uint8_t> memory_;

 private:
  CardIdentity identity_;
};

// A card of that kind in its factory state.
std::unique_ptr<Card> MakeCard(const CardIdentity& identity);

}  // namespace sim

#endif  // VYK_SIM_CARD_H_
