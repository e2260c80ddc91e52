// MIFARE Classic 1K/4K model: 16-byte blocks in sectors, each guarded by the key A and key B
// of its sector trailer.
#ifndef VYK_SIM_CLASSIC_CARD_H_
#define VYK_SIM_CLASSIC_CARD_H_

#include "card.h"

namespace sim {

class ClassicCard : public Card {
 public:
  static constexpr int32_t kAuthKeyA = 0x60;
  static constexpr int32_t kAuthKeyB = 0x61;
  static constexpr Key kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static constexpr std::array<uint8_t, 4> kTransportAccessBits = {0xFF, 0x07, 0x80, 0x69};

  // A new card in the transport configuration. Throws std::invalid_argument for a UID
  // length the kind does not take.
  explicit ClassicCard(const CardIdentity& identity);

  // Checks, in order: address (MAX_ADDRESS_EXCEEDED), mode (PARAMETERS_ERROR), key
  // (AUTH_ERROR). A trailer reads with key A zeroed.
  tolvane::Status Read(int32_t address, int32_t auth_mode, const Key& key,
                       Block& out) const override;
  // Checks, in order: address, mode, trailer (FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER), key,
  // block 0 (WRITING_ERROR: the manufacturer block is read-only).
  tolvane::Status Write(int32_t address, int32_t auth_mode, const Key& key,
                        const Block& data) override;

  // 1K: 16 sectors of 4 blocks; 4K: 32 of 4, then 8 of 16.
  static int TrailerOf(int block);

 private:
  // Against the key A or key B of the address's sector trailer; the mode must be valid.
  bool KeyMatches(int32_t address, int32_t auth_mode, const Key& key) const;
};

}  // namespace sim

#endif  // VYK_SIM_CLASSIC_CARD_H_
