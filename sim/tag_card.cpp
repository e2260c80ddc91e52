#include "tag_card.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::size_t kPageSize = 4;
constexpr uint8_t kProtBit = 0x80;

void PutPage(std::vector<uint8_t>& memory, int page, std::array<uint8_t, 4> bytes) {
  std::copy(bytes.begin(), bytes.end(),
            memory.begin() + page * static_cast<std::ptrdiff_t>(kPageSize));
}

std::vector<uint8_t> FactoryMemory(const CardIdentity& identity) {
  if (!UidLengthFits(identity.kind, identity.uid.size())) {
    throw std::invalid_argument("a tag UID has 7 bytes");
  }
  const KindInfo& info = InfoOf(identity.kind);
  const std::vector<uint8_t>& uid = identity.uid;
  std::vector<uint8_t> memory(static_cast<std::size_t>(info.units) * kPageSize, 0);
  const auto bcc0 = static_cast<uint8_t>(kCascadeTag ^ uid[0] ^ uid[1] ^ uid[2]);
  const auto bcc1 = static_cast<uint8_t>(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]);
  PutPage(memory, 0, {uid[0], uid[1], uid[2], bcc0});
  PutPage(memory, 1, {uid[3], uid[4], uid[5], uid[6]});
  PutPage(memory, 2, {bcc1, 0x48, 0x00, 0x00});

  const bool ntag = info.family == tolvane::CardFamily::kNtag21x;
  if (!info.BlankWhenShipped()) {
    // Capability container of an NDEF-ready tag.
    PutPage(memory, tolvane::kCapabilityPage, {0xE1, 0x10, info.cc_size, 0x00});
    // An empty NDEF message and a terminator, as the tags are shipped.
    PutPage(memory, tolvane::kFirstUserPage, {0x03, 0x00, 0xFE, 0x00});
  }
  PutPage(memory, info.Cfg0Page(), {static_cast<uint8_t>(ntag ? 0x04 : 0x00), 0x00, 0x00, 0xFF});
  PutPage(memory, info.Cfg1Page(), {0x00, static_cast<uint8_t>(ntag ? 0x00 : 0x05), 0x00, 0x00});
  PutPage(memory, info.PwdPage(), {0xFF, 0xFF, 0xFF, 0xFF});
  return memory;
}

}  // namespace

TagCard::TagCard(const CardIdentity& identity) : Card(identity, FactoryMemory(identity)) {}

bool TagCard::IsProtected(int page) const {
  const int auth0 = PageBytes(Cfg0Page())[3];
  // A start page at or beyond the tag's size turns protection off. Otherwise it covers everything
  // from that page to the end, configuration included.
  return auth0 < info().units && page >= auth0;
}

bool TagCard::IsLocked(int page) const {
  if (page >= tolvane::kCapabilityPage && page < tolvane::kFirstDynamicallyLockedPage) {
    const uint8_t bits = PageBytes(tolvane::kStaticLockPage)[page < 8 ? 2 : 3];
    return (bits >> (page % 8) & 1) != 0;
  }
  const int per_bit = info().pages_per_lock_bit;
  const int lock_page = info().DynamicLockPage();
  if (per_bit == 0 || page < tolvane::kFirstDynamicallyLockedPage || page >= lock_page) {
    return false;
  }
  const int bit = (page - tolvane::kFirstDynamicallyLockedPage) / per_bit;
  return bit < 16 && (PageBytes(lock_page)[bit / 8] >> (bit % 8) & 1) != 0;
}

bool TagCard::PasswordMatches(const Key& key) const {
  return std::equal(key.begin(), key.begin() + 4, PageBytes(PwdPage()));
}

tolvane::Status TagCard::Read(int32_t address, int32_t /*auth_mode*/, const Key& key,
                              Block& out) const {
  const int pages = info().units;
  if (address < 0 || address >= pages) return tolvane::MAX_ADDRESS_EXCEEDED;
  const bool prot = (PageBytes(Cfg1Page())[0] & kProtBit) != 0;
  const bool authenticated = PasswordMatches(key);
  // Filled apart from `out`, so a refusal on a later page leaves the caller's block unchanged.
  Block read{};
  for (int i = 0; i < 4; ++i) {
    // A read covers four pages and wraps at the end: with 45 pages, address 44 reads 44, 0, 1 and
    // 2.
    const int page = (address + i) % pages;
    if (prot && IsProtected(page) && !authenticated) return tolvane::AUTH_ERROR;
    // Skipped pages keep the zeros of `read`, so the password is not given out even to a caller
    // who knows it.
    if (page == PwdPage() || page == PackPage()) continue;
    std::copy(PageBytes(page), PageBytes(page) + kPageSize,
              read.begin() + static_cast<std::ptrdiff_t>(i) * 4);
  }
  out = read;
  return tolvane::ZQ_OK;
}

tolvane::Status TagCard::Write(int32_t address, int32_t /*auth_mode*/, const Key& key,
                               const Block& data) {
  if (address < 0 || address >= info().units) return tolvane::MAX_ADDRESS_EXCEEDED;
  if (IsProtected(address) && !PasswordMatches(key)) return tolvane::AUTH_ERROR;
  if (address < tolvane::kStaticLockPage || IsLocked(address)) return tolvane::WRITING_ERROR;
  uint8_t* page = PageBytes(address);
  if (address == tolvane::kStaticLockPage) {
    page[2] |= data[2];
    page[3] |= data[3];
  } else if (address == tolvane::kCapabilityPage) {
    for (std::size_t i = 0; i < kPageSize; ++i) page[i] |= data[i];
  } else if (address == info().DynamicLockPage()) {
    for (std::size_t i = 0; i < 3; ++i) page[i] |= data[i];
  } else {
    std::copy(data.begin(), data.begin() + kPageSize, page);
  }
  return tolvane::ZQ_OK;
}

}  // namespace sim
