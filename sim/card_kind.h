// The card kinds the simulator knows: the reader library's card models.
#ifndef VYK_SIM_CARD_KIND_H_
#define VYK_SIM_CARD_KIND_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tolvane/card_models.h"

namespace sim {

using CardKind = tolvane::CardType;
using KindInfo = tolvane::CardModel;

// Classic cards hold 16-byte blocks behind Crypto keys; tags hold 4-byte pages behind a password.
enum class Family { kClassic, kTag };

// Throws std::logic_error for a kind without a model.
const KindInfo& InfoOf(CardKind kind);
std::optional<CardKind> KindFromName(std::string_view name);
// Every kind's scenario name, in the table's order.
std::vector<std::string_view> KindNames();

inline Family FamilyOf(CardKind kind) {
  return InfoOf(kind).IsTag() ? Family::kTag : Family::kClassic;
}
inline std::size_t UnitSize(Family family) { return family == Family::kClassic ? 16 : 4; }

// The cascade tag: a UID byte that would be read as one is nudged off it.
inline constexpr uint8_t kCascadeTag = 0x88;

// Classic cards take 4- or 7-byte UIDs, tags 7-byte ones.
bool UidLengthFits(CardKind kind, std::size_t length);

// Stable across runs and platforms, so a scenario that names a card without a UID always
// gets the same one: tags start with the manufacturer byte 0x04.
std::vector<uint8_t> DefaultUid(std::string_view card_name, CardKind kind);

}  // namespace sim

#endif  // VYK_SIM_CARD_KIND_H_
