#include "reader/vyk_reader.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vyk {
namespace {

// ISO/IEC 14443 UIDs run to 10 bytes (the buffer); only the first 9 are ever reported.
constexpr std::size_t kMaxUidLength = 9;

}  // namespace

LibraryAnswer VykReader::Call(Function which, LibraryCall call) {
  call.function = which;
  return calls_.Call(call);
}

Status VykReader::Open() { return static_cast<Status>(Call(Function::kOpen).status); }

Status VykReader::Close() { return static_cast<Status>(Call(Function::kClose).status); }

UidResult VykReader::CardId() { return CardIdCall(Function::kCardId); }

UidResult VykReader::LastCardId() { return CardIdCall(Function::kLastCardId); }

UidResult VykReader::CardIdCall(Function which) {
  const LibraryAnswer answer = Call(which);
  const std::uint8_t uid_length = answer.out[kUidLengthAt];
  if (uid_length > kMaxUidLength) {
    throw std::runtime_error("the reader reported a UID of " + std::to_string(uid_length) +
                             " bytes");
  }
  const auto uid = answer.out.begin() + kUidAt;
  return {static_cast<Status>(answer.status), std::vector<std::uint8_t>(uid, uid + uid_length)};
}

CardTypeResult VykReader::CardType() {
  const LibraryAnswer answer = Call(Function::kCardType);
  return {static_cast<Status>(answer.status), answer.out[0]};
}

Status VykReader::UiSignal(LightMode light, SoundMode sound) {
  LibraryCall call;
  call.first = light.value;
  call.second = sound.value;
  return static_cast<Status>(Call(Function::kUiSignal, call).status);
}

BlockResult VykReader::ReadBlock(BlockAddress block, AuthMode auth, const Key& key) {
  LibraryCall call;
  call.first = block.value;
  call.second = auth.value;
  call.key = key;
  const LibraryAnswer answer = Call(Function::kReadBlock, call);
  Block data{};
  std::copy_n(answer.out.begin(), data.size(), data.begin());
  return {static_cast<Status>(answer.status), data};
}

Status VykReader::WriteBlock(BlockAddress block, AuthMode auth, const Key& key, const Block& data) {
  LibraryCall call;
  call.first = block.value;
  call.second = auth.value;
  call.key = key;
  call.data = data;
  return static_cast<Status>(Call(Function::kWriteBlock, call).status);
}

Status VykReader::StoreReaderKey(const Key& key, std::uint8_t key_index) {
  LibraryCall call;
  call.key = key;
  call.key_index = key_index;
  return static_cast<Status>(Call(Function::kStoreReaderKey, call).status);
}

}  // namespace vyk
