// The library calls made in this process, on a loaded library: what the reader host does for the
// service. Each function is looked up by name at its first call, so a function the library lacks
// fails only the calls of it.
#ifndef VYK_READER_LOADED_CALLS_H_
#define VYK_READER_LOADED_CALLS_H_

#include <array>

#include "reader/library_calls.h"
#include "reader/reader_library.h"

namespace vyk {

class LoadedCalls final : public LibraryCalls {
 public:
  // `library` may be null (unsupported platform): every call then throws ReaderUnavailable. It
  // must outlive this object.
  explicit LoadedCalls(const ReaderLibrary* library) : library_(library) {}

  LibraryAnswer Call(const LibraryCall& call) override;

 private:
  template <typename Fn>
  Fn* Lookup(tolvane::Function which);

  const ReaderLibrary* library_;
  std::array<void*, tolvane::kFunctionCount> functions_{};
};

}  // namespace vyk

#endif  // VYK_READER_LOADED_CALLS_H_
