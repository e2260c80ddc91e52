#include "card_kind.h"

#include <stdexcept>

namespace sim {

const KindInfo& InfoOf(CardKind kind) {
  const KindInfo* const info = tolvane::ModelOf(kind);
  if (info == nullptr) throw std::logic_error("unknown card kind");
  return *info;
}

std::optional<CardKind> KindFromName(std::string_view name) {
  const KindInfo* const info = tolvane::ModelNamed(name);
  if (info == nullptr) return std::nullopt;
  return info->type;
}

std::vector<std::string_view> KindNames() {
  std::vector<std::string_view> names;
  for (const KindInfo& info : tolvane::kCardModels) names.push_back(info.name);
  return names;
}

bool UidLengthFits(CardKind kind, std::size_t length) {
  if (FamilyOf(kind) == Family::kClassic) return length == 4 || length == 7;
  return length == 7;
}

std::vector<uint8_t> DefaultUid(std::string_view card_name, CardKind kind) {
  // FNV-1a, 64 bits.
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : card_name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ULL;
  }
  std::vector<uint8_t> uid;
  const bool tag = InfoOf(kind).IsTag();
  if (tag) uid.push_back(0x04);
  const std::size_t length = tag ? 7 : 4;
  for (int shift = 56; uid.size() < length; shift -= 8) {
    uid.push_back(static_cast<uint8_t>(hash >> shift));
  }
  if (uid[0] == kCascadeTag) uid[0] ^= 1;
  if (uid.size() == 7 && uid[3] == kCascadeTag) uid[3] ^= 1;
  return uid;
}

}  // namespace sim
