#include "reader/loaded_calls.h"

#include <string>

#include "tolvane/tolvane.h"

namespace vyk {

template <typename Fn>
Fn* LoadedCalls::Lookup(tolvane::Function which) {
  void*& slot = functions_[static_cast<std::size_t>(which)];
  if (slot == nullptr) {
    if (library_ == nullptr) {
      throw ReaderUnavailable("no reader library is loaded on this platform");
    }
    slot = library_->Symbol(tolvane::ExportName(which));
    if (slot == nullptr) {
      throw ReaderUnavailable(std::string("the reader library has no function ") +
                              tolvane::ExportName(which));
    }
  }
  return reinterpret_cast<Fn*>(slot);
}

LibraryAnswer LoadedCalls::Call(const LibraryCall& call) {
  using tolvane::Function;
  LibraryAnswer answer;
  std::uint8_t* const out = answer.out.data();
  switch (call.function) {
    case Function::kOpen:
    case Function::kClose:  // of one type
      answer.status = Lookup<tolvane::OpenFn>(call.function)();
      break;
    case Function::kCardId:
    case Function::kLastCardId:
      answer.status =
          Lookup<tolvane::CardIdFn>(call.function)(out + kSakAt, out + kUidAt, out + kUidLengthAt);
      break;
    case Function::kCardType:
      answer.status = Lookup<tolvane::CardTypeFn>(call.function)(out);
      break;
    case Function::kReadBlock:
      answer.status = Lookup<tolvane::ReadBlockFn>(call.function)(out, call.first, call.second,
                                                                  call.key.data());
      break;
    case Function::kWriteBlock:
      answer.status = Lookup<tolvane::WriteBlockFn>(call.function)(call.data.data(), call.first,
                                                                   call.second, call.key.data());
      break;
    case Function::kUiSignal:
      answer.status = Lookup<tolvane::UiSignalFn>(call.function)(call.first, call.second);
      break;
    case Function::kStoreReaderKey:
      answer.status =
          Lookup<tolvane::StoreReaderKeyFn>(call.function)(call.key.data(), call.key_index);
      break;
  }
  return answer;
}

}  // namespace vyk
