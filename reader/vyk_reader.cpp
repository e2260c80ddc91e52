#include "reader/vyk_reader.h"

#include <chrono>
#include <thread>

#include "tolvane/card_models.h"
#include "tolvane/hex_text.h"
#include "tolvane/status.h"
#include "tolvane/tolvane.h"

namespace vyk {
namespace {

// ISO/IEC 14443 UIDs run to 10 bytes; only the first 9 are ever reported.
constexpr std::size_t kUidBufferSize = 10;
constexpr std::size_t kMaxUidLength = 9;
// Tag pages are written through the block call; the whole block-sized buffer is handed over so
// that no library reading a full block can read past it.
constexpr std::size_t kPageSize = 4;

constexpr Key kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// MIFARE Classic: authenticate with key A.
constexpr AuthMode kAuthKeyA{0x60};

ZqResponse Result(std::int32_t status, std::string data = {}) {
  return ZqResponse{status, tolvane::StatusName(status), std::move(data)};
}

}  // namespace

template <typename Fn>
Fn* VykReader::Lookup(Function which) {
  void*& slot = functions_[static_cast<std::size_t>(which)];
  if (slot == nullptr) {
    if (dll_ == nullptr) throw ReaderUnavailable("no reader library is loaded on this platform");
    slot = dll_->Symbol(tolvane::ExportName(which));
    if (slot == nullptr) {
      throw ReaderUnavailable(std::string("the reader library has no function ") +
                              tolvane::ExportName(which));
    }
  }
  return reinterpret_cast<Fn*>(slot);
}

template <typename Fn, typename... Args>
std::int32_t VykReader::Call(Function which, Args... args) {
  Fn* const function = Lookup<Fn>(which);
  // Relaxed: the watching thread only needs to see the call eventually, and a store costs no
  // more than a plain one.
  call_.store((++calls_made_ << 8) | (static_cast<std::uint64_t>(which) + 1),
              std::memory_order_relaxed);
  const std::int32_t status = function(args...);
  call_.store(0, std::memory_order_relaxed);
  return status;
}

const char* VykReader::CallName(std::uint64_t call) {
  const std::uint64_t which = (call & 0xFF) - 1;
  return which < tolvane::kFunctionCount ? tolvane::ExportName(static_cast<Function>(which)) : "?";
}

ZqResponse VykReader::Open() { return Result(Call<tolvane::OpenFn>(Function::kOpen)); }

ZqResponse VykReader::Close() { return Result(Call<tolvane::CloseFn>(Function::kClose)); }

ZqResponse VykReader::CardId() { return CardIdCall(Function::kCardId); }

ZqResponse VykReader::LastCardId() { return CardIdCall(Function::kLastCardId); }

ZqResponse VykReader::CardIdCall(Function which) {
  std::uint8_t sak = 0;
  std::array<std::uint8_t, kUidBufferSize> uid{};
  std::uint8_t uid_length = 0;
  const std::int32_t status = Call<tolvane::CardIdFn>(which, &sak, uid.data(), &uid_length);
  const std::string& name = tolvane::StatusName(status);
  if (uid_length > kMaxUidLength) {
    throw std::runtime_error("the reader reported a UID of " + std::to_string(uid_length) +
                             " bytes");
  }
  std::string text;
  if (status == tolvane::ZQ_OK) text = tolvane::ToHex(uid.data(), uid_length);
  return ZqResponse{status, name, std::move(text)};
}

std::int32_t VykReader::QueryCardType(std::uint8_t& type) {
  type = 0;
  return Call<tolvane::CardTypeFn>(Function::kCardType, &type);
}

ZqResponse VykReader::CardType() {
  std::uint8_t type = 0;
  const std::int32_t status = QueryCardType(type);
  return Result(status, std::to_string(type));
}

ZqResponse VykReader::UiSignal(LightMode light, SoundMode sound) {
  return Result(Call<tolvane::UiSignalFn>(Function::kUiSignal, light.value, sound.value));
}

ZqResponse VykReader::ReadBlock(BlockAddress block, AuthMode auth, const Key& key) {
  Block data{};
  const std::int32_t status = Call<tolvane::ReadBlockFn>(Function::kReadBlock, data.data(),
                                                         block.value, auth.value, key.data());
  return Result(status, tolvane::ToHex(data.data(), data.size(), tolvane::HexCase::kLower));
}

ZqResponse VykReader::WriteBlock(BlockAddress block, AuthMode auth, const Key& key,
                                 const Block& data) {
  return Result(Call<tolvane::WriteBlockFn>(Function::kWriteBlock, data.data(), block.value,
                                            auth.value, key.data()));
}

ZqResponse VykReader::StoreReaderKey(const Key& key, std::uint8_t key_index) {
  return Result(Call<tolvane::StoreReaderKeyFn>(Function::kStoreReaderKey, key.data(), key_index));
}

ZqResponse VykReader::ReadBlockWithTransportKey(BlockAddress block) {
  return ReadBlock(block, kAuthKeyA, kTransportKey);
}

std::int32_t VykReader::WritePage(std::int32_t page, const std::array<std::uint8_t, 4>& contents,
                                  AuthMode auth, const Key& key) {
  Block data{};
  std::copy(contents.begin(), contents.end(), data.begin());
  static_assert(sizeof(contents) == kPageSize);
  return Call<tolvane::WriteBlockFn>(Function::kWriteBlock, data.data(), page, auth.value,
                                     key.data());
}

// Both tag operations make two writes that only make sense together. A failed first write stops
// there and is reported, so a tag is never left with half of its new configuration.
ZqResponse VykReader::WriteTagPassword(const TagPassword& password, const TagPack& pack,
                                       AuthMode auth, const Key& key) {
  std::uint8_t type = 0;
  const std::int32_t type_status = QueryCardType(type);
  if (type_status != tolvane::ZQ_OK) return Result(type_status);
  const tolvane::CardModel* const model = tolvane::TagModelOfCode(type);
  if (model == nullptr) return Result(tolvane::UNSUPPORTED_CARD_TYPE);

  const std::int32_t pwd_status = WritePage(model->PwdPage(), password, auth, key);
  if (pwd_status != tolvane::ZQ_OK) return Result(pwd_status);
  return Result(WritePage(model->PackPage(), {pack[0], pack[1], 0, 0}, auth, key));
}

ZqResponse VykReader::WriteTagAccess(Protection protection, std::uint8_t first_protected_page,
                                     AuthMode auth, const Key& key) {
  std::uint8_t type = 0;
  const std::int32_t type_status = QueryCardType(type);
  if (type_status != tolvane::ZQ_OK) return Result(type_status);
  const tolvane::CardModel* const model = tolvane::TagModelOfCode(type);
  if (model == nullptr) return Result(tolvane::UNSUPPORTED_CARD_TYPE);

  const std::uint8_t auth0 = protection == Protection::kNone ? 0xFF : first_protected_page;
  const std::uint8_t access = protection == Protection::kReadWrite ? 0x80 : 0x00;

  const std::int32_t cfg0_status = WritePage(model->Cfg0Page(), {0, 0, 0, auth0}, auth, key);
  if (cfg0_status != tolvane::ZQ_OK) return Result(cfg0_status);
  // The tag needs a moment between the two configuration writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return Result(WritePage(model->Cfg1Page(), {access, 0, 0, 0}, auth, key));
}

}  // namespace vyk
