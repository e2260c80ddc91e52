// NTAG21x and Ultralight EV1 model: 4-byte pages with the kind's memory map and the 32-bit
// password that guards pages from AUTH0 on.
#ifndef VYK_SIM_TAG_CARD_H_
#define VYK_SIM_TAG_CARD_H_

#include "card.h"

namespace sim {

class TagCard : public Card {
 public:
  // A new tag: no protection (AUTH0 0xFF), ACCESS 0, PWD FF FF FF FF, PACK 00 00. Throws
  // std::invalid_argument unless the UID has 7 bytes.
  explicit TagCard(const CardIdentity& identity);

  // Four pages from the address, wrapping past the last page to page 0. PWD and PACK read as
  // zeros. Checks: address (MAX_ADDRESS_EXCEEDED), then the password (AUTH_ERROR) when PROT is
  // set and a page read is protected. The auth mode is ignored.
  tolvane::Status Read(int32_t address, int32_t auth_mode, const Key& key,
                       Block& out) const override;
  // Writes data[0..3] to the page. Checks: address, password (always for a protected page),
  // pages 0-1 and locked pages (WRITING_ERROR). Page 2 keeps its first two bytes; page 2's lock
  // bytes, page 3 and the dynamic lock bytes are one-time programmable: written bits are ORed in.
  tolvane::Status Write(int32_t address, int32_t auth_mode, const Key& key,
                        const Block& data) override;

  int Cfg0Page() const { return info().Cfg0Page(); }
  int Cfg1Page() const { return info().Cfg1Page(); }
  int PwdPage() const { return info().PwdPage(); }
  int PackPage() const { return info().PackPage(); }

 private:
  bool IsProtected(int page) const;
  // Static lock bits (page 2 bytes 2-3) lock pages 3-15; dynamic ones the pages from 16 on.
  bool IsLocked(int page) const;
  bool PasswordMatches(const Key& key) const;
  uint8_t* PageBytes(int page) { return memory_.data() + static_cast<std::size_t>(page) * 4; }
  const uint8_t* PageBytes(int page) const {
    return memory_.data() + static_cast<std::size_t>(page) * 4;
  }
};

}  // namespace sim

#endif  // VYK_SIM_TAG_CARD_H_
