#include "card_kind.h"

#include <array>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::array<KindInfo, 7> kKinds = {{
    {CardKind::Classic1K, "classic1k", 32, 0x08, Family::Classic, 64},
    {CardKind::Classic4K, "classic4k", 33, 0x18, Family::Classic, 256},
    {CardKind::Ntag213, "ntag213", 8, 0x00, Family::Tag, 45},
    {CardKind::Ntag215, "ntag215", 9, 0x00, Family::Tag, 135},
    {CardKind::Ntag216, "ntag216", 10, 0x00, Family::Tag, 231},
    {CardKind::Ul11, "ul11", 2, 0x00, Family::Tag, 20},
    {CardKind::Ul21, "ul21", 3, 0x00, Family::Tag, 41},
}};

// 0x88 is the cascade tag; a UID byte that would be read as one is nudged off it.
constexpr uint8_t kCascadeTag = 0x88;

}  // namespace

const KindInfo& kind_info(CardKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  throw std::logic_error("unknown card kind");
}

std::optional<CardKind> kind_from_name(std::string_view name) {
  for (const KindInfo& info : kKinds) {
    if (info.name == name) return info.kind;
  }
  return std::nullopt;
}

bool uid_length_fits(CardKind kind, std::size_t length) {
  if (kind_info(kind).family == Family::Classic) return length == 4 || length == 7;
  return length == 7;
}

std::vector<uint8_t> default_uid(std::string_view card_name, CardKind kind) {
  // FNV-1a, 64 bits.
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : card_name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ULL;
  }
  std::vector<uint8_t> uid;
  if (kind_info(kind).family == Family::Tag) uid.push_back(0x04);
  const std::size_t length = kind_info(kind).family == Family::Tag ? 7 : 4;
  for (int shift = 56; uid.size() < length; shift -= 8) {
    uid.push_back(static_cast<uint8_t>(hash >> shift));
  }
  if (uid[0] == kCascadeTag) uid[0] ^= 1;
  if (uid.size() == 7 && uid[3] == kCascadeTag) uid[3] ^= 1;
  return uid;
}

}  // namespace sim
