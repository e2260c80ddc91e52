// The card kinds the simulator knows, with the numbers the reader reports for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

enum class CardKind { kClassic1K, kClassic4K, kNtag213, kNtag215, kNtag216, kUl11, kUl21 };

// Classic cards hold 16-byte blocks behind Crypto keys; tags hold 4-byte pages behind a password.
enum class Family { kClassic, kTag };

struct KindInfo {
  CardKind kind;
  std::string_view name;  // as written in a scenario
  uint8_t type_code;      // GetQuorinCardType
  uint8_t sak;
  Family family;
  int units;  // blocks or pages
};

const KindInfo& InfoOf(CardKind kind);
std::optional<CardKind> KindFromName(std::string_view name);
// Every kind's scenario name, in the table's order.
std::vector<std::string_view> KindNames();

inline std::size_t UnitSize(Family family) { return family == Family::kClassic ? 16 : 4; }

// Classic cards take 4- or 7-byte UIDs, tags 7-byte ones.
bool UidLengthFits(CardKind kind, std::size_t length);

// Stable across runs and platforms, so a scenario that names a card without a UID always
// gets the same one: tags start with the manufacturer byte 0x04.
std::vector<uint8_t> DefaultUid(std::string_view card_name, CardKind kind);

}  // namespace sim
