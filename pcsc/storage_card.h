// The storage-card commands PC/SC readers implement for contactless cards (class FF), what a
// card's ATR and GET_VERSION answer say about it, and the card models the library knows.
#ifndef VYK_PCSC_STORAGE_CARD_H_
#define VYK_PCSC_STORAGE_CARD_H_

#include <array>
#include <cstdint>
#include <optional>

#include "tolvane/card_models.h"
#include "transport.h"

namespace pcsc {

// The library's card models. kUltralightUnknown is a tag of the Ultralight family whose version
// could not be read: its model is a tag without pages (units 0), so the tag commands refuse it
// rather than write pages of another model.
using CardKind = tolvane::CardType;
using KindInfo = tolvane::CardModel;

const KindInfo& InfoOf(CardKind kind);

// The card name bytes of a storage card's ATR (PC/SC Part 3: RID A0 00 00 03 06, the standard
// byte, then the name), or nothing for another card.
std::optional<uint16_t> StorageCardName(const Bytes& atr);

constexpr uint16_t kNameClassic1K = 0x0001;
constexpr uint16_t kNameClassic4K = 0x0002;
constexpr uint16_t kNameUltralight = 0x0003;
constexpr uint16_t kNameClassicMini = 0x0026;

// The SAK the card answered its selection with, as far as the card name tells it. A card without
// a storage-card ATR is taken for an ISO 14443-4 card (0x20).
uint8_t SakOfAtr(const Bytes& atr);

// The model from the ATR alone: Classic 1K or 4K, the Ultralight family (model unknown until
// its version is read), or nothing.
std::optional<CardKind> KindOfAtr(const Bytes& atr);

// The model from a tag's 8-byte GET_VERSION answer, or nothing for an unknown one.
std::optional<CardKind> KindOfVersion(const Bytes& version);

// Commands.
Bytes UidCommand();
Bytes LoadKeyCommand(bool non_volatile, uint8_t slot, const std::array<uint8_t, 6>& key);
Bytes AuthCommand(uint8_t block, uint8_t key_type, uint8_t slot);
Bytes ReadCommand(uint8_t address, uint8_t length);
Bytes WriteCommand(uint8_t address, const uint8_t* data, uint8_t length);
// A raw frame for the tag through the reader's chip (PN53x InCommunicateThru, D4 42), carried as
// the pseudo-APDU FF 00 00 00.
Bytes PassThroughCommand(const Bytes& tag_frame);
// The tag's answer inside a pass-through response's data (after D5 43 and a zero status byte),
// or nothing when the chip reported an error or the response has another shape.
std::optional<Bytes> PassThroughAnswer(const Bytes& data);

// Splits a response into its data and status word; false when it is shorter than two bytes.
bool SplitResponse(const Bytes& response, Bytes& data, uint16_t& sw);

constexpr uint8_t kGetVersion = 0x60;
constexpr uint8_t kPwdAuth = 0x1B;

}  // namespace pcsc

#endif  // VYK_PCSC_STORAGE_CARD_H_
