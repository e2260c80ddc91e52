#include "card.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "classic_card.h"
#include "tag_card.h"

namespace sim {

Card::Card(CardIdentity identity, std::vector<uint8_t> memory)
    : memory_(std::move(memory)), identity_(std::move(identity)) {}

void Card::SetUnit(int address, const std::vector<uint8_t>& bytes) {
  const std::size_t size = UnitSize(FamilyOf(identity_.kind));
  if (address < 0 || address >= info().units || bytes.size() != size) {
    throw std::invalid_argument("address or length outside the card");
  }
  std::copy(bytes.begin(), bytes.end(),
            memory_.begin() + static_cast<std::ptrdiff_t>(address * size));
}

void Card::Restore(std::vector<uint8_t> memory) {
  // Bounds checks go by info().units, not by the vector, so its length must never change.
  if (memory.size() != memory_.size()) throw std::invalid_argument("memory size differs");
  memory_ = std::move(memory);
}

std::unique_ptr<Card> MakeCard(const CardIdentity& identity) {
  if (FamilyOf(identity.kind) == Family::kClassic) {
    return std::make_unique<ClassicCard>(identity);
  }
  return std::make_unique<TagCard>(identity);
}

}  // namespace sim
