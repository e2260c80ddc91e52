#include "vcard/virtual_card.h"

#include <algorithm>

#include "classic_card.h"

namespace vcard {

namespace {

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kNoInfo = 0x6300;  // the card refused or did not answer
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNotAuthenticated = 0x6982;  // security status not satisfied
constexpr uint16_t kKeyNotUsable = 0x6984;
constexpr uint16_t kNotSupported = 0x6A81;
constexpr uint16_t kOutside = 0x6A82;  // no such block or page
constexpr uint16_t kWrongInstruction = 0x6D00;
constexpr uint16_t kWrongClass = 0x6E00;

Bytes WithSw(Bytes data, uint16_t sw) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

Bytes Sw(uint16_t sw) { return WithSw({}, sw); }

// Statuses without a case of their own, such as READING_ERROR and WRITING_ERROR, become 63 00.
uint16_t SwOf(tolvane::Status status) {
  switch (status) {
    case tolvane::ZQ_OK:
      return kOk;
    case tolvane::MAX_ADDRESS_EXCEEDED:
      return kOutside;
    case tolvane::AUTH_ERROR:
      return kNotAuthenticated;
    default:
      return kNoInfo;
  }
}

// The PN53x answer to a pass-through frame: D5 43, the chip's status, the tag's answer.
Bytes ChipAnswer(uint8_t chip_status, const Bytes& tag_answer) {
  Bytes data = {0xD5, 0x43, chip_status};
  data.insert(data.end(), tag_answer.begin(), tag_answer.end());
  return WithSw(data, kOk);
}
constexpr uint8_t kChipTimeout = 0x01;  // the tag did not answer (a NAK reads the same)

// The GET_VERSION answer of a tag: NXP (04), the product type and subtype, version 1.0, the
// storage size, ISO 14443-3.
Bytes VersionOf(const sim::KindInfo& info) {
  if (!info.IsTag()) return {};
  const uint8_t subtype = info.family == tolvane::CardFamily::kNtag21x ? 0x02 : 0x01;
  return {0x00, 0x04, info.version_product, subtype, 0x01, 0x00, info.version_size, 0x03};
}

}  // namespace

VirtualCard::VirtualCard(const sim::CardIdentity& identity) : card_(sim::MakeCard(identity)) {}

bool VirtualCard::IsTag() const { return card_->info().IsTag(); }

Bytes VirtualCard::Atr() const {
  uint8_t name = 0x03;  // the Ultralight family
  if (card_->identity().kind == sim::CardKind::kClassic1K) name = 0x01;
  if (card_->identity().kind == sim::CardKind::kClassic4K) name = 0x02;
  // 0C is the number of bytes from A0 up to the check byte: RID 5, standard 1, name 2, zeros 4.
  Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
               0x03, 0x06, 0x03, 0x00, name, 0x00, 0x00, 0x00, 0x00};
  uint8_t check = 0;
  // The check byte is the XOR of everything after the initial 3B, which is why the loop starts at
  // 1. For Classic 1K it comes to 6A.
  for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  atr.push_back(check);
  return atr;
}

void VirtualCard::PowerCycle() {
  auth_.reset();
  password_given_ = false;
  halted_ = false;
}

// The password flag falls too, so waking the tag is not enough to reach protected pages again.
void VirtualCard::Halt() {
  password_given_ = false;
  halted_ = true;
}

Bytes VirtualCard::Answer(const Bytes& apdu) {
  // Logged before any check, so refused commands appear in commands() too.
  commands_.push_back(apdu);
  if (apdu.size() < 4) return Sw(kWrongLength);
  if (apdu[0] != 0xFF) return Sw(kWrongClass);
  const uint8_t ins = apdu[1];
  const uint8_t p1 = apdu[2];
  const uint8_t p2 = apdu[3];
  // Case 3 commands: Lc and that many bytes.
  const std::size_t lc = apdu.size() > 5 ? apdu[4] : 0;
  // Lc must account for every byte after the header, so a trailing Le after the data is refused. A
  // five-byte APDU has only Le, which is not looked at.
  if (apdu.size() > 5 && apdu.size() != 5 + lc) return Sw(kWrongLength);
  const Bytes data(apdu.begin() + (apdu.size() > 5 ? 5 : static_cast<std::ptrdiff_t>(apdu.size())),
                   apdu.end());
  switch (ins) {
    case 0xCA:
      if (p1 != 0x00) return Sw(kNotSupported);
      return WithSw(card_->identity().uid, kOk);
    case 0x82:
      return LoadKey(apdu);
    case 0x86:
      return Authenticate(apdu);
    case 0xB0:
      return p1 == 0x00 ? Read(p2) : Sw(kOutside);
    case 0xD6:
      return p1 == 0x00 ? Write(p2, data) : Sw(kOutside);
    case 0x00:
      // The D4 42 prefix is checked and removed here, so PassThrough sees only the tag's own
      // frame.
      if (p1 != 0x00 || p2 != 0x00 || data.size() < 2 || data[0] != 0xD4 || data[1] != 0x42) {
        return Sw(kNotSupported);
      }
      return PassThrough(Bytes(data.begin() + 2, data.end()));
    default:
      return Sw(kWrongInstruction);
  }
}

Bytes VirtualCard::LoadKey(const Bytes& apdu) {
  // Volatile slots 0 and 1 only, as most contactless readers have.
  if (apdu[2] != 0x00) return Sw(kNotSupported);
  // Five header bytes and six key bytes make 11; the size test comes first so that apdu[4] exists
  // when it is read.
  if (apdu.size() != 11 || apdu[4] != 6) return Sw(kWrongLength);
  if (apdu[3] >= slots_.size()) return Sw(kKeyNotUsable);
  sim::Key key{};
  std::copy(apdu.begin() + 5, apdu.end(), key.begin());
  slots_[apdu[3]] = key;
  return Sw(kOk);
}

Bytes VirtualCard::Authenticate(const Bytes& apdu) {
  if (IsTag()) return Sw(kNotSupported);
  // FF 86 00 00 05 01 00 block key-type slot
  if (apdu.size() != 10 || apdu[5] != 0x01) return Sw(kWrongLength);
  const uint8_t block = apdu[7];
  const uint8_t mode = apdu[8];
  const uint8_t slot = apdu[9];
  // Any earlier authentication ends here, before the slot and the key are tried, so a failed
  // attempt leaves no sector open.
  auth_.reset();
  if (slot >= slots_.size() || !slots_[slot]) return Sw(kKeyNotUsable);
  sim::Block ignored{};
  // The key is tested by a trial read of the block, whose data is thrown away.
  const tolvane::Status status = card_->Read(block, mode, *slots_[slot], ignored);
  if (status == tolvane::MAX_ADDRESS_EXCEEDED) return Sw(kOutside);
  if (status != tolvane::ZQ_OK) return Sw(kNoInfo);
  // The key is copied, so loading another key into the slot later does not change the current
  // authentication.
  auth_ = ClassicAuth{sim::ClassicCard::TrailerOf(block), mode, *slots_[slot]};
  return Sw(kOk);
}

sim::Key VirtualCard::TagKey() const {
  const std::size_t pwd = static_cast<std::size_t>(card_->info().PwdPage()) * 4;
  sim::Key key{};
  std::copy(card_->memory().begin() + static_cast<std::ptrdiff_t>(pwd),
            card_->memory().begin() + static_cast<std::ptrdiff_t>(pwd) + 4, key.begin());
  if (!password_given_) {
    for (uint8_t& byte : key) byte = static_cast<uint8_t>(~byte);
  }
  return key;
}

Bytes VirtualCard::Read(uint8_t address) {
  sim::Block out{};
  tolvane::Status status = tolvane::ZQ_OK;
  if (IsTag()) {
    if (halted_) return Sw(kNoInfo);
    status = card_->Read(address, 0, TagKey(), out);
    // A tag NAKs a refused read and answers nothing more until it is woken (and given the
    // password again).
    if (status != tolvane::ZQ_OK) Halt();
    // Keeps SwOf from answering 69 82, which the library's status table would turn into AUTH_ERROR
    // for a read; 63 00 becomes READING_ERROR there.
    if (status == tolvane::AUTH_ERROR) status = tolvane::READING_ERROR;
  } else {
    if (address >= card_->info().units) return Sw(kOutside);
    // Authentication holds for one sector, recognised by its trailer; a block under another
    // trailer needs a new FF 86.
    if (!auth_ || auth_->trailer != sim::ClassicCard::TrailerOf(address)) {
      return Sw(kNotAuthenticated);
    }
    status = card_->Read(address, auth_->mode, auth_->key, out);
  }
  if (status != tolvane::ZQ_OK) return Sw(SwOf(status));
  // The whole block goes back, whatever length the command asked for.
  return WithSw(Bytes(out.begin(), out.end()), kOk);
}

Bytes VirtualCard::Write(uint8_t address, const Bytes& data) {
  sim::Block block{};
  tolvane::Status status = tolvane::ZQ_OK;
  if (IsTag()) {
    // A wrong length is refused before the tag is involved, so it does not halt it.
    if (data.size() != 4) return Sw(kWrongLength);
    // The page fills the first four bytes of the block; the rest stay zero.
    std::copy(data.begin(), data.end(), block.begin());
    if (halted_) return Sw(kNoInfo);
    status = card_->Write(address, 0, TagKey(), block);
    if (status != tolvane::ZQ_OK) Halt();
    if (status == tolvane::AUTH_ERROR) status = tolvane::WRITING_ERROR;
  } else {
    if (data.size() != 16) return Sw(kWrongLength);
    if (address >= card_->info().units) return Sw(kOutside);
    if (!auth_ || auth_->trailer != sim::ClassicCard::TrailerOf(address)) {
      return Sw(kNotAuthenticated);
    }
    std::copy(data.begin(), data.end(), block.begin());
    status = card_->Write(address, auth_->mode, auth_->key, block);
  }
  return Sw(SwOf(status));
}

Bytes VirtualCard::PassThrough(const Bytes& frame) {
  if (!IsTag() || frame.empty() || halted_) return ChipAnswer(kChipTimeout, {});
  if (frame[0] == 0x60 && frame.size() == 1) return ChipAnswer(0x00, VersionOf(card_->info()));
  if (frame[0] == 0x3A && frame.size() == 3 && fast_read_) return FastRead(frame[1], frame[2]);
  if (frame[0] == 0x1B && frame.size() == 5) {
    const std::size_t pwd = static_cast<std::size_t>(card_->info().PwdPage()) * 4;
    const auto& memory = card_->memory();
    password_given_ = std::equal(frame.begin() + 1, frame.end(),
                                 memory.begin() + static_cast<std::ptrdiff_t>(pwd));
    if (!password_given_) {
      Halt();
      return ChipAnswer(kChipTimeout, {});
    }
    return ChipAnswer(0x00, Bytes(memory.begin() + static_cast<std::ptrdiff_t>(pwd) + 4,
                                  memory.begin() + static_cast<std::ptrdiff_t>(pwd) + 6));
  }
  Halt();
  return ChipAnswer(kChipTimeout, {});
}

// Pages first to last; a page outside the tag, or one behind the password (PROT) while none was
// given, is refused, and the tag halts.
Bytes VirtualCard::FastRead(uint8_t first, uint8_t last) {
  const sim::KindInfo& info = card_->info();
  const auto& memory = card_->memory();
  const uint8_t auth0 = memory[static_cast<std::size_t>(info.Cfg0Page()) * 4 + 3];
  const bool prot = (memory[static_cast<std::size_t>(info.Cfg1Page()) * 4] & 0x80) != 0;
  if (last < first || last >= info.units || (prot && !password_given_ && last >= auth0)) {
    Halt();
    return ChipAnswer(kChipTimeout, {});
  }
  Bytes pages;
  for (int page = first; page <= last; ++page) {
    const bool secret = page == info.PwdPage() || page == info.PackPage();
    for (int i = 0; i < 4; ++i) {
      pages.push_back(secret ? 0 : memory[static_cast<std::size_t>(page) * 4 + i]);
    }
  }
  return ChipAnswer(0x00, pages);
}

}  // namespace vcard
