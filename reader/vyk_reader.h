// The reader binding: one method per reader library function, each making that one call and
// returning its status and the bytes it wrote back. What the bytes mean to a client (hex, names,
// several calls making one command) is the command layer's.
//
// Not thread-safe: the service calls it from its serving thread only. Only which library call is
// running may be read from any thread.
#ifndef VYK_READER_VYK_READER_H_
#define VYK_READER_VYK_READER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "reader/reader_library.h"
#include "tolvane/bytes.h"
#include "tolvane/functions.h"
#include "tolvane/status.h"

namespace vyk {

using tolvane::Block;
using tolvane::Key;
using tolvane::Status;

// Distinct types for the library's integer arguments, so that none can take another's place.
// Each holds the value exactly as the client gave it; the library judges it.
struct AuthMode {
  std::int32_t value;
};
struct BlockAddress {
  std::int32_t value;
};
struct LightMode {
  std::int32_t value;
};
struct SoundMode {
  std::int32_t value;
};

// GetCardIdEx and GetLastCardIdEx: the UID as the library reported it, whatever the status.
struct UidResult {
  Status status;
  std::vector<std::uint8_t> uid;
};

// GetQuorinCardType: the type code the library wrote, 0 when it wrote none.
struct CardTypeResult {
  Status status;
  std::uint8_t type;
};

// BlockRead_PK: the 16 bytes the library wrote, zero where it wrote none, whatever the status.
struct BlockResult {
  Status status;
  Block data;
};

// No library, or a library without the function an operation needs.
class ReaderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VykReader {
 public:
  // `dll` may be null (unsupported platform): every call then throws ReaderUnavailable.
  // The library must outlive the reader.
  explicit VykReader(const ReaderLibrary* dll) : dll_(dll) {}

  // The library's functions, one call each. Block calls take their arguments in one order:
  // block, authentication, key, data. A UID longer than 9 bytes throws std::runtime_error:
  // no card has one, so the library is not one this binding can trust.
  Status Open();
  Status Close();
  UidResult CardId();
  UidResult LastCardId();
  CardTypeResult CardType();
  Status UiSignal(LightMode light, SoundMode sound);
  BlockResult ReadBlock(BlockAddress block, AuthMode auth, const Key& key);
  // A tag page takes the first four bytes of `data`.
  Status WriteBlock(BlockAddress block, AuthMode auth, const Key& key, const Block& data);
  Status StoreReaderKey(const Key& key, std::uint8_t key_index);

  // Any thread: the library call running now, as a number of its own for every call, 0 while
  // none runs. A call that does not return (a reader unplugged mid-call) holds the serving thread,
  // and this is how the console's thread can tell.
  std::uint64_t CallInProgress() const { return call_.load(std::memory_order_relaxed); }
  // The library function's name of a CallInProgress() number, e.g. "BlockWrite_PK".
  static const char* CallName(std::uint64_t call);

 private:
  using Function = tolvane::Function;

  // Looks the function up at its first call and remembers it.
  template <typename Fn>
  Fn* Lookup(Function which);
  // Looks the function up and calls it, noting the call as running while it runs.
  template <typename Fn, typename... Args>
  Status Call(Function which, Args... args);

  UidResult CardIdCall(Function which);

  const ReaderLibrary* dll_;
  std::array<void*, tolvane::kFunctionCount> functions_{};
  std::uint64_t calls_made_ = 0;
  std::atomic<std::uint64_t> call_{0};  // (calls made << 8) | (function + 1); 0: none
};

}  // namespace vyk

#endif  // VYK_READER_VYK_READER_H_
