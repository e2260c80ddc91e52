#include "reader/vyk_reader.h"

#include <string>

#include "tolvane/tolvane.h"

namespace vyk {
namespace {

// ISO/IEC 14443 UIDs run to 10 bytes; only the first 9 are ever reported.
constexpr std::size_t kUidBufferSize = 10;
constexpr std::size_t kMaxUidLength = 9;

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
Status VykReader::Call(Function which, Args... args) {
  Fn* const function = Lookup<Fn>(which);
  // Relaxed: the watching thread only needs to see the call eventually, and a store costs no
  // more than a plain one.
  call_.store((++calls_made_ << 8) | (static_cast<std::uint64_t>(which) + 1),
              std::memory_order_relaxed);
  const std::int32_t status = function(args...);
  call_.store(0, std::memory_order_relaxed);
  return static_cast<Status>(status);
}

const char* VykReader::CallName(std::uint64_t call) {
  const std::uint64_t which = (call & 0xFF) - 1;
  return which < tolvane::kFunctionCount ? tolvane::ExportName(static_cast<Function>(which)) : "?";
}

Status VykReader::Open() { return Call<tolvane::OpenFn>(Function::kOpen); }

Status VykReader::Close() { return Call<tolvane::CloseFn>(Function::kClose); }

UidResult VykReader::CardId() { return CardIdCall(Function::kCardId); }

UidResult VykReader::LastCardId() { return CardIdCall(Function::kLastCardId); }

UidResult VykReader::CardIdCall(Function which) {
  std::uint8_t sak = 0;
  std::array<std::uint8_t, kUidBufferSize> uid{};
  std::uint8_t uid_length = 0;
  const Status status = Call<tolvane::CardIdFn>(which, &sak, uid.data(), &uid_length);
  if (uid_length > kMaxUidLength) {
    throw std::runtime_error("the reader reported a UID of " + std::to_string(uid_length) +
                             " bytes");
  }
  return {status, std::vector<std::uint8_t>(uid.begin(), uid.begin() + uid_length)};
}

CardTypeResult VykReader::CardType() {
  std::uint8_t type = 0;
  const Status status = Call<tolvane::CardTypeFn>(Function::kCardType, &type);
  return {status, type};
}

Status VykReader::UiSignal(LightMode light, SoundMode sound) {
  return Call<tolvane::UiSignalFn>(Function::kUiSignal, light.value, sound.value);
}

BlockResult VykReader::ReadBlock(BlockAddress block, AuthMode auth, const Key& key) {
  Block data{};
  const Status status = Call<tolvane::ReadBlockFn>(Function::kReadBlock, data.data(), block.value,
                                                   auth.value, key.data());
  return {status, data};
}

Status VykReader::WriteBlock(BlockAddress block, AuthMode auth, const Key& key, const Block& data) {
  return Call<tolvane::WriteBlockFn>(Function::kWriteBlock, data.data(), block.value, auth.value,
                                     key.data());
}

Status VykReader::StoreReaderKey(const Key& key, std::uint8_t key_index) {
  return Call<tolvane::StoreReaderKeyFn>(Function::kStoreReaderKey, key.data(), key_index);
}

}  // namespace vyk
