// The card models the reader library knows: the card-type code GetQuorinCardType reports for each,
// and each model's memory map. The service's tag commands and NDEF mappings, the simulator and
// the PC/SC library all read them here, so a model is added in this one place.
#ifndef VYK_TOLVANE_CARD_MODELS_H_
#define VYK_TOLVANE_CARD_MODELS_H_

#include <cstdint>
#include <string_view>

namespace tolvane {

// The card-type codes. kUltralightUnknown is a tag of the Ultralight family whose model could not
// be told: it has no memory map here, so nothing writes pages of another model to it.
enum class CardType : std::uint8_t {
  kUltralightUnknown = 1,
  kUl11 = 2,
  kUl21 = 3,
  kNtag213 = 8,
  kNtag215 = 9,
  kNtag216 = 10,
  kClassic1K = 32,
  kClassic4K = 33,
};

constexpr std::uint8_t CodeOf(CardType type) { return static_cast<std::uint8_t>(type); }

// MIFARE Classic cards hold 16-byte blocks behind keys; Ultralight EV1 and NTAG21x tags hold
// 4-byte pages behind a 32-bit password.
enum class CardFamily : std::uint8_t { kClassic, kUltralightEv1, kNtag21x };

// The pages every tag model shares: page 2 holds the static lock bytes (its bytes 2-3 lock pages
// 3-15), page 3 the capability container, and user memory starts at page 4. Dynamic lock bits
// lock pages from page 16 on.
inline constexpr int kStaticLockPage = 2;
inline constexpr int kCapabilityPage = 3;
inline constexpr int kFirstUserPage = 4;
inline constexpr int kFirstDynamicallyLockedPage = 16;

struct CardModel {
  std::string_view name;  // as a simulator scenario names it
  CardType type;
  std::uint8_t sak;  // the selection answer
  CardFamily family;
  // Tags only (zero on Classic cards).
  std::uint8_t cc_size;          // data area size / 8 in the capability container when formatted
  std::uint8_t version_product;  // GET_VERSION byte 2 (the product type)
  std::uint8_t version_size;     // GET_VERSION byte 6 (the storage size)

  int units;  // blocks or pages
  // Tags only (zero on Classic cards).
  int user_end;            // the first page after user memory
  int pages_per_lock_bit;  // of the dynamic lock bytes on page user_end; 0: the model has none
  // Classic cards only (zero on tags).
  int sectors;

  constexpr std::uint8_t Code() const { return CodeOf(type); }
  constexpr bool IsTag() const { return family != CardFamily::kClassic; }
  // Ultralight EV1 tags are shipped with a blank one-time programmable capability container;
  // NTAG21x tags come formatted.
  constexpr bool BlankWhenShipped() const { return family == CardFamily::kUltralightEv1; }
  // 0 on a tag without dynamic lock bytes.
  constexpr int DynamicLockPage() const { return pages_per_lock_bit == 0 ? 0 : user_end; }
  // The configuration pages are a tag's last four.
  constexpr int Cfg0Page() const { return units - 4; }
  constexpr int Cfg1Page() const { return units - 3; }
  constexpr int PwdPage() const { return units - 2; }
  constexpr int PackPage() const { return units - 1; }
};

// Each row: name, type, SAK, family, capability container size, GET_VERSION product and size;
// units, end of user memory, pages per dynamic lock bit, sectors.
inline constexpr CardModel kCardModels[] = {
    {"classic1k", CardType::kClassic1K, 0x08, CardFamily::kClassic, 0, 0, 0, 64, 0, 0, 16},
    {"classic4k", CardType::kClassic4K, 0x18, CardFamily::kClassic, 0, 0, 0, 256, 0, 0, 40},
    {"ntag213", CardType::kNtag213, 0x00, CardFamily::kNtag21x, 0x12, 0x04, 0x0F, 45, 40, 2, 0},
    {"ntag215", CardType::kNtag215, 0x00, CardFamily::kNtag21x, 0x3E, 0x04, 0x11, 135, 130, 16, 0},
    {"ntag216", CardType::kNtag216, 0x00, CardFamily::kNtag21x, 0x6D, 0x04, 0x13, 231, 226, 16, 0},
    {"ul11", CardType::kUl11, 0x00, CardFamily::kUltralightEv1, 0x06, 0x03, 0x0B, 20, 16, 0, 0},
    {"ul21", CardType::kUl21, 0x00, CardFamily::kUltralightEv1, 0x10, 0x03, 0x0E, 41, 36, 4, 0},
};

// The model of a card-type code, or null for a code without one (kUltralightUnknown among them).
const CardModel* ModelOf(CardType type);
const CardModel* ModelOfCode(std::uint8_t code);
// The model of a tag's code, or null for a Classic card or a code without a model.
const CardModel* TagModelOfCode(std::uint8_t code);
// The model a scenario names, or null.
const CardModel* ModelNamed(std::string_view name);

// The sector layout of MIFARE Classic cards: sectors 0-31 have 4 blocks, those from 32 on (4K
// only) 16; a sector's last block is its trailer, with the keys and access bits.
constexpr int FirstBlockOfSector(int sector) {
  return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}
constexpr int BlocksOfSector(int sector) { return sector < 32 ? 4 : 16; }
constexpr int DataBlocksOfSector(int sector) { return BlocksOfSector(sector) - 1; }
// The trailer of the sector holding `block`.
constexpr int TrailerOfBlock(int block) {
  return block < 128 ? block / 4 * 4 + 3 : block / 16 * 16 + 15;
}

}  // namespace tolvane

#endif  // VYK_TOLVANE_CARD_MODELS_H_
