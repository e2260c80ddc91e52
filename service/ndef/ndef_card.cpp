#include "service/ndef/ndef_card.h"

#include "service/ndef/classic_mapping.h"
#include "service/ndef/ndef_message.h"
#include "service/ndef/type2_mapping.h"

namespace vyk::ndef {
namespace {

// Without a key a tag gets no password: the reader sends one only to a protected page.
Key TagPassword(const Credentials& credentials) { return credentials.key.value_or(Key{}); }

// NFC Forum formatters leave key B at the transport key when none was chosen.
constexpr Key kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsClassic(std::uint8_t card_type) {
  return card_type == kClassic1K || card_type == kClassic4K;
}

}  // namespace

ReadResult ReadMessage(BlockAccess& card, std::uint8_t card_type, const Credentials& credentials) {
  if (IsClassic(card_type)) return ClassicRead(card, card_type == kClassic4K);
  const tolvane::CardModel* const tag = tolvane::TagModelOfCode(card_type);
  if (tag == nullptr) return {kUnsupportedCardType, {}};
  return Type2Read(card, *tag, TagPassword(credentials));
}

Status WriteMessage(BlockAccess& card, std::uint8_t card_type, const Credentials& credentials,
                    const std::vector<std::uint8_t>& message) {
  if (!IsWellFormedMessage(message.data(), message.size())) return kParametersError;
  if (IsClassic(card_type)) {
    return ClassicWrite(card, card_type == kClassic4K, credentials.auth_mode.value_or(kAuthKeyB),
                        credentials.key.value_or(kTransportKey), message);
  }
  const tolvane::CardModel* const tag = tolvane::TagModelOfCode(card_type);
  if (tag == nullptr) return kUnsupportedCardType;
  return Type2Write(card, *tag, TagPassword(credentials), message);
}

Status LockTag(BlockAccess& card, std::uint8_t card_type, const Credentials& credentials) {
  const tolvane::CardModel* const tag = tolvane::TagModelOfCode(card_type);
  if (tag == nullptr) return kUnsupportedCardType;
  return Type2Lock(card, *tag, TagPassword(credentials));
}

}  // namespace vyk::ndef
