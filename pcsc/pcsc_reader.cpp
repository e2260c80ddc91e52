#include "pcsc_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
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

// Disconnects the card at the end of the scope, also when the work throws; with a reset when
// the work asks for one.
class CardConnection {
 public:
  CardConnection(Transport& transport, const bool& reset) : transport_(transport), reset_(reset) {}
  ~CardConnection() { transport_.Disconnect(reset_); }
  CardConnection(const CardConnection&) = delete;
  CardConnection& operator=(const CardConnection&) = delete;

 private:
  Transport& transport_;
  const bool& reset_;
};

bool Refused(Status status) {
  return status == READING_ERROR || status == WRITING_ERROR || status == AUTH_ERROR;
}

std::string ScardText(ScardCode code) {
  if (code == kScardNoService || code == kScardServiceStopped) {
    return "no PC/SC service (is pcscd running?)";
  }
  if (code == kScardNoReadersAvailable) return "no PC/SC reader is connected";
  std::array<char, 32> hex{};
  std::snprintf(hex.data(), hex.size(), "PC/SC error 0x%08X", static_cast<unsigned>(code));
  return hex.data();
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

Status PcscReader::Open(const std::string& wanted) {
  if (open_) return ZQ_OK;
  ScardCode code = transport_.Establish();
  if (code != kScardSuccess) {
    open_problem_ = ScardText(code);
    return StatusOfScard(Step::kOpen, code);
  }
  std::vector<std::string> readers;
  code = transport_.ListReaders(readers);
  const std::optional<std::string> reader =
      code == kScardSuccess ? ChooseReader(readers, wanted) : std::nullopt;
  if (!reader) {
    transport_.Release();
    open_problem_ = code != kScardSuccess ? ScardText(code) : NoReaderText(readers, wanted);
    return code != kScardSuccess ? StatusOfScard(Step::kOpen, code) : CAN_NOT_OPEN_READER;
  }
  open_problem_.clear();
  reader_ = *reader;
  open_ = true;
  return ZQ_OK;
}

Status PcscReader::Close() {
  if (!open_) return READER_PORT_NOT_OPENED;
  open_ = false;
  reader_.clear();
  const ScardCode code = transport_.Release();
  return code == kScardSuccess ? ZQ_OK : StatusOfScard(Step::kClose, code);
}

template <typename Work>
Status PcscReader::WithCard(Work work) {
  if (!open_) return READER_PORT_NOT_OPENED;
  const ScardCode code = transport_.Connect(reader_);
  if (code != kScardSuccess) return StatusOfScard(Step::kConnect, code);
  reset_when_done_ = false;
  const CardConnection connection(transport_, reset_when_done_);
  return work();
}

Status PcscReader::Exchange(Step step, const Bytes& command, Bytes& data) {
  Bytes response;
  const ScardCode code = transport_.Transmit(command, response);
  if (code != kScardSuccess) return StatusOfScard(step, code);
  uint16_t sw = 0;
  if (!SplitResponse(response, data, sw)) return COMMUNICATION_ERROR;
  return sw == kSwOk ? ZQ_OK : StatusOfSw(step, sw);
}

Status PcscReader::CardId(CardIdOutputs& out) {
  return WithCard([&]() -> Status {
    Bytes atr;
    const ScardCode code = transport_.Atr(atr);
    if (code != kScardSuccess) return StatusOfScard(Step::kConnect, code);
    Bytes uid;
    const Status status = Exchange(Step::kUid, UidCommand(), uid);
    if (status != ZQ_OK) return status;
    if (uid.empty()) return COMMUNICATION_ERROR;
    if (uid.size() > CardIdOutputs().uid.size()) return BUFFER_OVERFLOW;
    CardIdOutputs id;
    id.sak = SakOfAtr(atr);
    std::copy(uid.begin(), uid.end(), id.uid.begin());
    id.uid_length = static_cast<uint8_t>(uid.size());
    last_ = id;
    out = id;
    return ZQ_OK;
  });
}

Status PcscReader::LastCardId(CardIdOutputs& out) const {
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
  reset_when_done_ = true;
  const ScardCode code = transport_.Reset();
  return code == kScardSuccess ? ZQ_OK : StatusOfScard(Step::kConnect, code);
}

Status PcscReader::DetectKind(CardKind& kind) {
  Bytes atr;
  const ScardCode code = transport_.Atr(atr);
  if (code != kScardSuccess) return StatusOfScard(Step::kConnect, code);
  const std::optional<CardKind> from_atr = KindOfAtr(atr);
  if (!from_atr) return UNSUPPORTED_CARD_TYPE;
  kind = *from_atr;
  if (kind == CardKind::kUltralightUnknown) {
    kind = ReadVersion().value_or(CardKind::kUltralightUnknown);
  }
  return ZQ_OK;
}

Status PcscReader::CardType(uint8_t& type) {
  return WithCard([&]() -> Status {
    CardKind kind{};
    const Status status = DetectKind(kind);
    if (status == ZQ_OK) type = InfoOf(kind).Code();
    return status;
  });
}

Status PcscReader::ClassicAuth(int32_t block, int32_t auth_mode, const Key& key) {
  Bytes data;
  Status status = Exchange(Step::kLoadKey, LoadKeyCommand(false, kAccessSlot, key), data);
  if (status != ZQ_OK) return status;
  return Exchange(
      Step::kAuth,
      AuthCommand(static_cast<uint8_t>(block), static_cast<uint8_t>(auth_mode), kAccessSlot), data);
}

Status PcscReader::PasswordAuth(const Key& key) {
  Bytes data;
  // The tag keeps the password until it is powered down: the connection ends with a reset, so
  // that the next call gives its own key.
  reset_when_done_ = true;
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
  if (info.units == 0) return Exchange(step, command, data);  // pages unknown: no password
  const int cfg0 = info.Cfg0Page();
  Bytes cfg;
  Status status = Exchange(Step::kRead, ReadCommand(static_cast<uint8_t>(cfg0), 16), cfg);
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

Status PcscReader::AddressedKind(int32_t address, const KindInfo*& info) {
  CardKind kind{};
  const Status status = DetectKind(kind);
  if (status != ZQ_OK) return status;
  info = &InfoOf(kind);
  const int32_t units = info->units == 0 ? 256 : info->units;
  return address < 0 || address >= units ? MAX_ADDRESS_EXCEEDED : ZQ_OK;
}

Status PcscReader::ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key) {
  return WithCard([&]() -> Status {
    const KindInfo* addressed = nullptr;
    Status status = AddressedKind(address, addressed);
    if (status != ZQ_OK) return status;
    const KindInfo& info = *addressed;
    const Bytes command = ReadCommand(static_cast<uint8_t>(address), 16);
    Bytes data;
    if (info.IsTag()) {
      status = TagExchange(info, address, Step::kRead, command, key, data);
    } else if (auth_mode != kAuthKeyA && auth_mode != kAuthKeyB) {
      return PARAMETERS_ERROR;
    } else {
      status = ClassicAuth(address, auth_mode, key);
      if (status == ZQ_OK) status = Exchange(Step::kRead, command, data);
    }
    if (status != ZQ_OK) return status;
    if (data.size() != out.size()) return READING_ERROR;
    std::copy(data.begin(), data.end(), out.begin());
    return ZQ_OK;
  });
}

Status PcscReader::WriteBlock(const Block& data, int32_t address, int32_t auth_mode,
                              const Key& key) {
  return WithCard([&]() -> Status {
    const KindInfo* addressed = nullptr;
    Status status = AddressedKind(address, addressed);
    if (status != ZQ_OK) return status;
    const KindInfo& info = *addressed;
    Bytes ignored;
    if (info.IsTag()) {
      return TagExchange(info, address, Step::kWrite,
                         WriteCommand(static_cast<uint8_t>(address), data.data(), 4), key, ignored);
    }
    if (auth_mode != kAuthKeyA && auth_mode != kAuthKeyB) return PARAMETERS_ERROR;
    // Keys and access bits are not written through this function.
    if (tolvane::TrailerOfBlock(address) == address) return FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER;
    status = ClassicAuth(address, auth_mode, key);
    if (status != ZQ_OK) return status;
    return Exchange(Step::kWrite, WriteCommand(static_cast<uint8_t>(address), data.data(), 16),
                    ignored);
  });
}

Status PcscReader::UiSignal(int32_t light_mode, int32_t sound_mode) {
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
