#include "storage_card.h"

#include <algorithm>
#include <stdexcept>

namespace pcsc {

namespace {

// A tag of the Ultralight family whose model is unknown: no pages.
constexpr KindInfo kUnknownUltralight = [] {
  KindInfo info{};
  info.type = CardKind::kUltralightUnknown;
  info.family = tolvane::CardFamily::kUltralightEv1;
  return info;
}();

constexpr uint8_t kRid[] = {0xA0, 0x00, 0x00, 0x03, 0x06};

constexpr uint8_t kClass = 0xFF;

}  // namespace

const KindInfo& InfoOf(CardKind kind) {
  if (kind == CardKind::kUltralightUnknown) return kUnknownUltralight;
  const KindInfo* const info = tolvane::ModelOf(kind);
  if (info == nullptr) throw std::logic_error("unknown card model");
  return *info;
}

std::optional<uint16_t> StorageCardName(const Bytes& atr) {
  // Without a RID, `at` is the end, so the length check below sees 0 < 8 and also covers that
  // case.
  const auto at = std::search(atr.begin(), atr.end(), std::begin(kRid), std::end(kRid));
  // The RID, the standard byte and two name bytes.
  if (atr.end() - at < static_cast<std::ptrdiff_t>(sizeof kRid) + 3) return std::nullopt;
  // With the RID at index 7 the name starts at 7 + 5 + 1 = 13; bytes 00 01 there give 0x0001.
  const auto name = at + sizeof kRid + 1;
  return static_cast<uint16_t>(name[0] << 8 | name[1]);
}

uint8_t SakOfAtr(const Bytes& atr) {
  const std::optional<uint16_t> name = StorageCardName(atr);
  if (!name) return 0x20;
  switch (*name) {
    case kNameClassic1K:
      return 0x08;
    case kNameClassic4K:
      return 0x18;
    case kNameClassicMini:
      return 0x09;
    default:
      return 0x00;
  }
}

std::optional<CardKind> KindOfAtr(const Bytes& atr) {
  const std::optional<uint16_t> name = StorageCardName(atr);
  if (!name) return std::nullopt;
  switch (*name) {
    case kNameClassic1K:
      return CardKind::kClassic1K;
    case kNameClassic4K:
      return CardKind::kClassic4K;
    case kNameUltralight:
      return CardKind::kUltralightUnknown;
    default:
      return std::nullopt;
  }
}

std::optional<CardKind> KindOfVersion(const Bytes& version) {
  if (version.size() != 8 || version[1] != 0x04) return std::nullopt;  // 04: NXP
  // Byte 2 the product type, byte 6 the storage size.
  for (const KindInfo& model : tolvane::kCardModels) {
    if (model.IsTag() && version[2] == model.version_product && version[6] == model.version_size) {
      return model.type;
    }
  }
  return std::nullopt;
}

Bytes UidCommand() { return {kClass, 0xCA, 0x00, 0x00, 0x00}; }

Bytes LoadKeyCommand(bool non_volatile, uint8_t slot, const std::array<uint8_t, 6>& key) {
  Bytes command = {kClass, 0x82, static_cast<uint8_t>(non_volatile ? 0x20 : 0x00), slot, 0x06};
  command.insert(command.end(), key.begin(), key.end());
  return command;
}

Bytes AuthCommand(uint8_t block, uint8_t key_type, uint8_t slot) {
  return {kClass, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, key_type, slot};
}

Bytes ReadCommand(uint8_t address, uint8_t length) { return {kClass, 0xB0, 0x00, address, length}; }

Bytes WriteCommand(uint8_t address, const uint8_t* data, uint8_t length) {
  Bytes command = {kClass, 0xD6, 0x00, address, length};
  command.insert(command.end(), data, data + length);
  return command;
}

// Lc counts D4 42 as well, so a frame may have at most 253 bytes. GET_VERSION becomes FF 00 00 00
// 03 D4 42 60.
Bytes PassThroughCommand(const Bytes& tag_frame) {
  Bytes command(7 + tag_frame.size());
  const uint8_t head[] = {kClass, 0x00, 0x00, 0x00, static_cast<uint8_t>(tag_frame.size() + 2),
                          0xD4,   0x42};
  std::copy(std::begin(head), std::end(head), command.begin());
  std::copy(tag_frame.begin(), tag_frame.end(), command.begin() + 7);
  return command;
}

std::optional<Bytes> PassThroughAnswer(const Bytes& data) {
  if (data.size() < 3 || data[0] != 0xD5 || data[1] != 0x43 || data[2] != 0x00) {
    return std::nullopt;
  }
  return Bytes(data.begin() + 3, data.end());
}

// On false, `data` and `sw` keep their old values. `data` must not be the same vector as
// `response`, since it is assigned from it.
bool SplitResponse(const Bytes& response, Bytes& data, uint16_t& sw) {
  if (response.size() < 2) return false;
  data.assign(response.begin(), response.end() - 2);
  sw = static_cast<uint16_t>(response[response.size() - 2] << 8 | response.back());
  return true;
}

}  // namespace pcsc
