#include "card_kind.h"

#include <array>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::array<KindInfo, 7> kKinds = {{
    {CardKind::kClassic1K, "classic1k", 32, 0x08, Family::kClassic, 64},
    {CardKind::kClassic4K, "classic4k", 33, 0x18, Family::kClassic, 256},
    {CardKind::kNtag213, "ntag213", 8, 0x00, Family::kTag, 45},
    {CardKind::kNtag215, "ntag215", 9, 0x00, Family::kTag, 135},
    {CardKind::kNtag216, "ntag216", 10, 0x00, Family::kTag, 231},
    {CardKind::kUl11, "ul11", 2, 0x00, Family::kTag, 20},
    {CardKind::kUl21, "ul21", 3, 0x00, Family::kTag, 41},
}};

// 0x88 is the cascade tag; a UID byte that would be read as one is nudged off it.
constexpr uint8_t kCascadeTag = 0x88;

}  // namespace

const KindInfo& InfoOf(CardKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  throw std::logic_error("unknown card kind");
}

std::optional<CardKind> KindFromName(std::string_view name) {
  for (const KindInfo& info : kKinds) {
    if (info.name == name) return info.kind;
  }
  return std::nullopt;
}

std::vector<std::string_view> KindNames() {
  std::vector<std::string_view> names;
  names.reserve(kKinds.size());
  for (const KindInfo& info : kKinds) names.push_back(info.name);
  return names;
}

bool UidLengthFits(CardKind kind, std::size_t length) {
  if (InfoOf(kind).family == Family::kClassic) return length == 4 || length == 7;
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
  if (InfoOf(kind).family == Family::kTag) uid.push_back(0x04);
  const std::size_t length = InfoOf(kind).family == Family::kTag ? 7 : 4;
  for (int shift = 56; uid.size() < length; shift -= 8) {
    uid.push_back(static_cast<uint8_t>(hash >> shift));
  }
  if (uid[0] == kCascadeTag) uid[0] ^= 1;
  if (uid.size() == 7 && uid[3] == kCascadeTag) uid[3] ^= 1;
  return uid;
}

}  // namespace sim
