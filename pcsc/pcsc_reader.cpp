#include "pcsc_reader.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>

namespace pcsc {

namespace {

using tolvane::AUTH_ERROR;
using tolvane::BUFFER_OVERFLOW;
using tolvane::CAN_NOT_OPEN_READER;
using tolvane::COMMAND_NOT_SUPPORTED;
using tolvane::COMMUNICATION_ERROR;
using tolvane::FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER;
using tolvane::MAX_ADDRESS_EXCEEDED;
using tolvane::MAX_KEY_INDEX_EXCEEDED;
using tolvane::NO_CARD;
using tolvane::PARAMETERS_ERROR;
using tolvane::READER_PORT_NOT_OPENED;
using tolvane::READING_ERROR;
using tolvane::UNSUPPORTED_CARD_TYPE;
using tolvane::WRITING_ERROR;
using tolvane::WRONG_UI_MODE;
using tolvane::ZQ_OK;

constexpr int32_t kAuthKeyA = 0x60;
constexpr int32_t kAuthKeyB = 0x61;
// The volatile key slot every block access loads its key into.
constexpr uint8_t kAccessSlot = 0x00;
constexpr uint8_t kProtBit = 0x80;  // in ACCESS, the first byte of CFG1

// Readers with the light and buzzer pseudo-APDU FF 00 40 through their escape control code.
constexpr const char* kSignalReaders[] = {"ACR122"};

// FF 00 40: P2 the LED state (bits: final red, final green, red mask, green mask, initial red
// blink, initial green blink, red blink mask, green blink mask), then T1 and T2 in 100 ms, the
// repetitions and which of T1/T2 the buzzer sounds in (bit 0 T1, bit 1 T2).
constexpr uint8_t kLights[] = {
    0x00,  // 0: LEDs as they are
    0xA8,  // 1: green blinks
    0x54,  // 2: red blinks
    0xFC,  // 3: both blink (orange)
    0xDC,  // 4: red and green alternate
};
struct Sound {
  uint8_t t1, t2, repetitions, buzzer;
};
constexpr Sound kSounds[] = {
    {2, 2, 2, 0x00},  // 0: silent (the lights blink twice)
    {1, 1, 1, 0x01},  // 1: a short beep
    {5, 1, 1, 0x01},  // 2: a long beep
    {1, 1, 2, 0x01},  // 3: two short beeps
    {1, 1, 3, 0x01},  // 4: three short beeps
    {3, 1, 1, 0x03},  // 5: long, then short
};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool Refused(Status status) {
  return status == READING_ERROR || status == WRITING_ERROR || status == AUTH_ERROR;
}

constexpr uint8_t kFastRead = 0x3A;

// The part of a reader state word that tells one card from another: a card answering in the
// field, and the count of cards come and gone.
uint32_t CardOfField(uint32_t state) {
  const bool present = (state & kFieldPresent) != 0 && (state & kFieldMute) == 0;
  return (state & 0xFFFF0000U) | (present ? 1U : 0U);
}

std::string NoReaderText(const std::vector<std::string>& readers, const std::string& wanted) {
  if (readers.empty()) return "no PC/SC reader is connected";
  std::string text =
      "no PC/SC reader's name contains \"" + wanted + "\" (VYK_PCSC_READER); there are:";
  for (std::size_t i = 0; i < readers.size(); ++i) text += (i == 0 ? " " : ", ") + readers[i];
  return text;
}

}  // namespace

std::optional<std::string> ChooseReader(const std::vector<std::string>& readers,
                                        const std::string& wanted) {
  for (const std::string& reader : readers) {
    if (Contains(reader, wanted.c_str())) return reader;
  }
  return std::nullopt;
}

PcscReader::~PcscReader() { StopWatch(); }

Status PcscReader::Open(const std::string& wanted) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (open_) return ZQ_OK;
  ScardCode code = transport_.Establish();
  if (code != kScardSuccess) {
    open_problem_ = ScardSentence(code);
    return StatusOfScard(Step::kOpen, code);
  }
  std::vector<std::string> readers;
  code = transport_.ListReaders(readers);
  const std::optional<std::string> reader =
      code == kScardSuccess ? ChooseReader(readers, wanted) : std::nullopt;
  if (!reader) {
    transport_.Release();
    open_problem_ = code != kScardSuccess ? ScardSentence(code) : NoReaderText(readers, wanted);
    return code != kScardSuccess ? StatusOfScard(Step::kOpen, code) : CAN_NOT_OPEN_READER;
  }
  open_problem_.clear();
  reader_ = *reader;
  open_ = true;
  watcher_ = std::thread([this, name = *reader] { Watch(name); });
  return ZQ_OK;
}

Status PcscReader::Close() {
  StopWatch();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return READER_PORT_NOT_OPENED;
  open_ = false;
  reader_.clear();
  Forget();
  const ScardCode code = transport_.Release();
  return code == kScardSuccess ? ZQ_OK : StatusOfScard(Step::kClose, code);
}

void PcscReader::Watch(const std::string& reader) {
  uint32_t state = 0;
  std::optional<uint32_t> card;
  while (true) {
    const ScardCode code = transport_.WaitForField(reader, state);
    if (code == kScardCancelled) return;
    if (code != kScardSuccess) {
      // The service or the reader went away: calls answer that themselves; look again soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      state = 0;
      continue;
    }
    const uint32_t now = CardOfField(state);
    if (!card || *card != now) {
      // A call may have connected to the card that came already: only a connection PC/SC no
      // longer knows is let go.
      const std::lock_guard<std::mutex> lock(mutex_);
      if (connected_ && transport_.Atr(memory_.atr) != kScardSuccess) Forget();
    }
    card = now;
  }
}

void PcscReader::StopWatch() {
  if (!watcher_.joinable()) return;
  transport_.CancelWait();
  watcher_.join();
}

bool PcscReader::HoldsCard() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void PcscReader::Forget() {
  if (connected_) transport_.Disconnect(false);
  connected_ = false;
  memory_ = CardMemory{};
}

ScardCode PcscReader::Checked(ScardCode code) {
  if (code == kScardRemovedCard || code == kScardResetCard) lost_ = true;
  return code;
}

template <typename Work>
Status PcscReader::WithCard(Work work) {
  if (!open_) return READER_PORT_NOT_OPENED;
  for (int attempt = 0;; ++attempt) {
    lost_ = false;
    // The card held may have left since the last call: PC/SC knows without asking the card.
    ScardCode code = connected_ ? Checked(transport_.Atr(memory_.atr)) : kScardSuccess;
    if (lost_) Forget();
    lost_ = false;
    if (!connected_) {
      code = transport_.Connect(reader_);
      if (code != kScardSuccess) return StatusOfScard(Step::kConnect, code);
      connected_ = true;
      code = Checked(transport_.Atr(memory_.atr));
    }
    if (code != kScardSuccess) {
      Forget();
      if (lost_ && attempt == 0) continue;
      return StatusOfScard(Step::kConnect, code);
    }
    reset_when_done_ = false;
    Status status = COMMUNICATION_ERROR;
    try {
      status = work();
    } catch (...) {
      Forget();
      throw;
    }
    if (lost_) {
      Forget();
      if (attempt == 0) continue;
      return status;
    }
    if (reset_when_done_) {
      // The tag forgets its password and wakes from a refusal; authentications are gone.
      memory_.auth.reset();
      if (transport_.Reset() != kScardSuccess) Forget();
    }
    return status;
  }
}

Status PcscReader::Exchange(Step step, const Bytes& command, Bytes& data) {
  Bytes response;
  const ScardCode code = Checked(transport_.Transmit(command, response));
  if (code != kScardSuccess) return StatusOfScard(step, code);
  uint16_t sw = 0;
  if (!SplitResponse(response, data, sw)) return COMMUNICATION_ERROR;
  return sw == kSwOk ? ZQ_OK : StatusOfSw(step, sw);
}

Status PcscReader::CardId(CardIdOutputs& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return WithCard([&]() -> Status {
    if (memory_.id) {
      last_ = memory_.id;
      out = *memory_.id;
      return ZQ_OK;
    }
    Bytes uid;
    const Status status = Exchange(Step::kUid, UidCommand(), uid);
    if (status != ZQ_OK) return status;
    if (uid.empty()) return COMMUNICATION_ERROR;
    if (uid.size() > CardIdOutputs().uid.size()) return BUFFER_OVERFLOW;
    CardIdOutputs id;
    id.sak = SakOfAtr(memory_.atr);
    std::copy(uid.begin(), uid.end(), id.uid.begin());
    id.uid_length = static_cast<uint8_t>(uid.size());
    memory_.id = id;
    last_ = id;
    out = id;
    return ZQ_OK;
  });
}

Status PcscReader::LastCardId(CardIdOutputs& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return READER_PORT_NOT_OPENED;
  if (!last_) return NO_CARD;
  out = *last_;
  return ZQ_OK;
}

std::optional<CardKind> PcscReader::ReadVersion() {
  Bytes data;
  const Status status = Exchange(Step::kPassThrough, PassThroughCommand({kGetVersion}), data);
  const std::optional<Bytes> version =
      status == ZQ_OK ? PassThroughAnswer(data) : std::optional<Bytes>();
  // A tag without GET_VERSION halts on it: wake it for what comes next.
  if (!version) Wake();
  return version ? KindOfVersion(*version) : std::nullopt;
}

Status PcscReader::Wake() {
  memory_.auth.reset();
  const ScardCode code = Checked(transport_.Reset());
  return code == kScardSuccess ? ZQ_OK : StatusOfScard(Step::kConnect, code);
}

Status PcscReader::DetectKind(CardKind& kind) {
  if (memory_.kind) {
    kind = *memory_.kind;
    return ZQ_OK;
  }
  const std::optional<CardKind> from_atr = KindOfAtr(memory_.atr);
  if (!from_atr) return UNSUPPORTED_CARD_TYPE;
  kind = *from_atr;
  if (kind == CardKind::kUltralightUnknown) {
    kind = ReadVersion().value_or(CardKind::kUltralightUnknown);
  }
  // A card that left during GET_VERSION tells nothing of the next one.
  if (!lost_) memory_.kind = kind;
  return ZQ_OK;
}

Status PcscReader::CardType(uint8_t& type) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return WithCard([&]() -> Status {
    CardKind kind{};
    const Status status = DetectKind(kind);
    if (status == ZQ_OK) type = InfoOf(kind).Code();
    return status;
  });
}

// The card keeps an authentication for its sector until it is powered down or refuses a
// command, so a block of the same sector with the same mode and key needs none of its own.
Status PcscReader::ClassicAuth(int32_t block, int32_t auth_mode, const Key& key) {
  const int32_t trailer = tolvane::TrailerOfBlock(block);
  const std::optional<CardMemory::Auth>& held = memory_.auth;
  if (held && held->trailer == trailer && held->mode == auth_mode && held->key == key) {
    return ZQ_OK;
  }
  memory_.auth.reset();
  Bytes data;
  Status status = Exchange(Step::kLoadKey, LoadKeyCommand(false, kAccessSlot, key), data);
  if (status != ZQ_OK) return status;
  status = Exchange(
      Step::kAuth,
      AuthCommand(static_cast<uint8_t>(block), static_cast<uint8_t>(auth_mode), kAccessSlot), data);
  if (status == ZQ_OK) memory_.auth = CardMemory::Auth{trailer, auth_mode, key};
  return status;
}

Status PcscReader::PasswordAuth(const Key& key) {
  Bytes data;
  // The tag keeps the password until it is powered down: the call ends with a card reset, so
  // that the next call gives its own key.
  reset_when_done_ = true;
  DropPages(InfoOf(memory_.kind.value_or(CardKind::kUltralightUnknown)), -1);
  const Status status =
      Exchange(Step::kAuth, PassThroughCommand({kPwdAuth, key[0], key[1], key[2], key[3]}), data);
  if (status != ZQ_OK) return status;
  // The tag answers a right password with its PACK; the key's last two bytes are the PACK the
  // caller expects, so a tag that answers another one is not the tag the password is for.
  const std::optional<Bytes> pack = PassThroughAnswer(data);
  if (!pack || pack->size() != 2 || (*pack)[0] != key[4] || (*pack)[1] != key[5]) {
    return AUTH_ERROR;
  }
  return ZQ_OK;
}

// The password goes to the tag only where it guards the page: a wrong one counts against the
// tag's attempt limit. Where the page is guarded the configuration pages say (AUTH0, and PROT for
// reading), when the tag shows them; when they are read-protected themselves, the tag's refusal
// of the page says it.
Status PcscReader::TagExchange(const KindInfo& info, int32_t address, Step step,
                               const Bytes& command, const Key& key, Bytes& data) {
  if (info.units == 0) {  // pages unknown: no password
    const Status status = Exchange(step, command, data);
    if (Refused(status)) reset_when_done_ = true;
    return status;
  }
  Bytes cfg;
  Status status = Configuration(info, cfg);
  if (status == ZQ_OK && cfg.size() == 16) {
    const int auth0 = cfg[3];
    const bool prot = (cfg[4] & kProtBit) != 0;
    bool needed = step != Step::kRead && address >= auth0;
    for (int i = 0; i < 4 && step == Step::kRead && prot; ++i) {
      needed = needed || (address + i) % info.units >= auth0;
    }
    if (needed && (status = PasswordAuth(key)) != ZQ_OK) return status;
    status = Exchange(step, command, data);
    if (Refused(status)) reset_when_done_ = true;
    return status;
  }
  if (!Refused(status)) return status == ZQ_OK ? READING_ERROR : status;
  // Each refusal halts the tag until it is woken.
  if ((status = Wake()) != ZQ_OK) return status;
  status = Exchange(step, command, data);
  if (!Refused(status)) return status;
  if ((status = Wake()) != ZQ_OK) return status;
  if ((status = PasswordAuth(key)) != ZQ_OK) return status;
  return Exchange(step, command, data);
}

Status PcscReader::Configuration(const KindInfo& info, Bytes& cfg) {
  if (FromMemory(info, info.Cfg0Page(), cfg)) return ZQ_OK;
  if (memory_.cfg) {
    cfg = *memory_.cfg;
    return ZQ_OK;
  }
  const Status status =
      Exchange(Step::kRead, ReadCommand(static_cast<uint8_t>(info.Cfg0Page()), 16), cfg);
  if (status == ZQ_OK && cfg.size() == 16) memory_.cfg = cfg;
  return status;
}

bool PcscReader::FromMemory(const KindInfo& info, int32_t address, Bytes& data) const {
  const std::size_t known = memory_.pages.size() / 4;
  Bytes pages(16);
  for (int32_t i = 0; i < 4; ++i) {
    const auto page = static_cast<std::size_t>((address + i) % info.units);
    if (page >= known) return false;
    std::copy_n(memory_.pages.begin() + static_cast<std::ptrdiff_t>(page * 4), 4,
                pages.begin() + static_cast<std::ptrdiff_t>(i) * 4);
  }
  data = pages;
  return true;
}

Status PcscReader::ReadAhead(const KindInfo& info) {
  if (memory_.read_ahead || memory_.no_fast_read) return ZQ_OK;
  memory_.read_ahead = true;
  for (int first = 0; first < info.units; first += kFastReadPages) {
    const int last = std::min(first + kFastReadPages, info.units) - 1;
    Bytes response;
    const ScardCode code = Checked(transport_.Transmit(
        PassThroughCommand({kFastRead, static_cast<uint8_t>(first), static_cast<uint8_t>(last)}),
        response));
    if (code != kScardSuccess) return StatusOfScard(Step::kRead, code);
    Bytes data;
    uint16_t sw = 0;
    const std::optional<Bytes> pages = SplitResponse(response, data, sw) && sw == kSwOk
                                           ? PassThroughAnswer(data)
                                           : std::optional<Bytes>();
    if (!pages || pages->size() != static_cast<std::size_t>(last - first + 1) * 4) {
      // A tag without FAST_READ, a reader without the pass-through frame, or pages behind the
      // password from here on: the tag halted on the refusal; READ serves the rest.
      if (first == 0) memory_.no_fast_read = true;
      return Wake();
    }
    memory_.pages.insert(memory_.pages.end(), pages->begin(), pages->end());
  }
  return ZQ_OK;
}

void PcscReader::DropPages(const KindInfo& info, int32_t address) {
  Bytes cfg;
  if (info.units != 0 && FromMemory(info, info.Cfg0Page(), cfg)) memory_.cfg = cfg;
  if (address >= info.Cfg0Page() && address < info.Cfg0Page() + 4) memory_.cfg.reset();
  memory_.pages.clear();
  memory_.read_ahead = false;
}

Status PcscReader::TagRead(const KindInfo& info, int32_t address, const Key& key, Bytes& data) {
  if (info.units != 0) {
    const Status status = ReadAhead(info);
    if (status != ZQ_OK) return status;
    if (FromMemory(info, address, data)) return ZQ_OK;
  }
  return TagExchange(info, address, Step::kRead, ReadCommand(static_cast<uint8_t>(address), 16),
                     key, data);
}

Status PcscReader::AddressedKind(int32_t address, const KindInfo*& info) {
  CardKind kind{};
  const Status status = DetectKind(kind);
  if (status != ZQ_OK) return status;
  info = &InfoOf(kind);
  const int32_t units = info->units == 0 ? 256 : info->units;
  return address < 0 || address >= units ? MAX_ADDRESS_EXCEEDED : ZQ_OK;
}

Status PcscReader::ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return WithCard([&]() -> Status {
    const KindInfo* addressed = nullptr;
    Status status = AddressedKind(address, addressed);
    if (status != ZQ_OK) return status;
    const KindInfo& info = *addressed;
    const Bytes command = ReadCommand(static_cast<uint8_t>(address), 16);
    Bytes data;
    if (info.IsTag()) {
      status = TagRead(info, address, key, data);
    } else if (auth_mode != kAuthKeyA && auth_mode != kAuthKeyB) {
      return PARAMETERS_ERROR;
    } else {
      status = ClassicAuth(address, auth_mode, key);
      if (status == ZQ_OK) status = Exchange(Step::kRead, command, data);
      // A card that refused a command holds no authentication and answers again after a reset.
      if (Refused(status)) reset_when_done_ = true;
    }
    if (status != ZQ_OK) return status;
    if (data.size() != out.size()) return READING_ERROR;
    std::copy(data.begin(), data.end(), out.begin());
    return ZQ_OK;
  });
}

Status PcscReader::WriteBlock(const Block& data, int32_t address, int32_t auth_mode,
                              const Key& key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return WithCard([&]() -> Status {
    const KindInfo* addressed = nullptr;
    Status status = AddressedKind(address, addressed);
    if (status != ZQ_OK) return status;
    const KindInfo& info = *addressed;
    Bytes ignored;
    if (info.IsTag()) {
      status =
          TagExchange(info, address, Step::kWrite,
                      WriteCommand(static_cast<uint8_t>(address), data.data(), 4), key, ignored);
      DropPages(info, address);
      return status;
    }
    if (auth_mode != kAuthKeyA && auth_mode != kAuthKeyB) return PARAMETERS_ERROR;
    // Keys and access bits are not written through this function.
    if (tolvane::TrailerOfBlock(address) == address) return FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER;
    status = ClassicAuth(address, auth_mode, key);
    if (status == ZQ_OK) {
      status = Exchange(Step::kWrite, WriteCommand(static_cast<uint8_t>(address), data.data(), 16),
                        ignored);
    }
    if (Refused(status)) reset_when_done_ = true;
    return status;
  });
}

Status PcscReader::UiSignal(int32_t light_mode, int32_t sound_mode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return READER_PORT_NOT_OPENED;
  if (light_mode < 0 || light_mode >= static_cast<int32_t>(std::size(kLights)) || sound_mode < 0 ||
      sound_mode >= static_cast<int32_t>(std::size(kSounds))) {
    return WRONG_UI_MODE;
  }
  const bool known = std::any_of(std::begin(kSignalReaders), std::end(kSignalReaders),
                                 [&](const char* name) { return Contains(reader_, name); });
  if (!known) return COMMAND_NOT_SUPPORTED;
  const Sound& sound = kSounds[sound_mode];
  const Bytes command = {0xFF,        0x00,     0x40,     kLights[light_mode],
                         0x04,        sound.t1, sound.t2, sound.repetitions,
                         sound.buzzer};
  Bytes response;
  const ScardCode code = transport_.Escape(reader_, command, response);
  if (code != kScardSuccess) return StatusOfScard(Step::kControl, code);
  // The answer is 90 and the LED state now.
  if (response.size() != 2 || response[0] != 0x90) return COMMUNICATION_ERROR;
  return ZQ_OK;
}

Status PcscReader::StoreReaderKey(const Key& key, uint8_t index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return READER_PORT_NOT_OPENED;
  if (index >= kKeySlots) return MAX_KEY_INDEX_EXCEEDED;
  keys_[index] = key;
  // Readers with non-volatile key slots take the key through the card connection; without a card
  // in the field, or on a reader without such slots, the library's copy is all there is.
  WithCard([&]() -> Status {
    Bytes ignored;
    return Exchange(Step::kStoreKey, LoadKeyCommand(true, index, key), ignored);
  });
  return ZQ_OK;
}

}  // namespace pcsc
