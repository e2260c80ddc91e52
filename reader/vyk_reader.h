// The reader object: one method per reader operation, each wrapping the library calls behind it
// and returning their status, its name and the operation's data text.
//
// Not thread-safe: the service calls it from its serving thread only. Only which library call is
// running may be read from any thread.
#ifndef VYK_READER_VYK_READER_H_
#define VYK_READER_VYK_READER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "reader/reader_library.h"
#include "reader/zq_response.h"
#include "tolvane/functions.h"

namespace vyk {

using Key = std::array<std::uint8_t, 6>;
using Block = std::array<std::uint8_t, 16>;
using TagPassword = std::array<std::uint8_t, 4>;
using TagPack = std::array<std::uint8_t, 2>;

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

// No library, or a library without the function an operation needs.
class ReaderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What WRITE_CARD_ACCESS asks the tag to guard with its password.
enum class Protection { kNone, kWrite, kReadWrite };

class VykReader {
 public:
  // `dll` may be null (unsupported platform): every operation then throws ReaderUnavailable.
  // The library must outlive the reader.
  explicit VykReader(const ReaderLibrary* dll) : dll_(dll) {}

  // The library's operations, one call each. Block operations take their arguments in one
  // order: block, authentication, key, data.
  ZqResponse Open();
  ZqResponse Close();
  // The UID of the card in the field, upper-case hex; empty unless the status is ZQ_OK.
  ZqResponse CardId();
  // The same for the last card the reader saw.
  ZqResponse LastCardId();
  // The card type code in decimal.
  ZqResponse CardType();
  ZqResponse UiSignal(LightMode light, SoundMode sound);
  // The block's 16 bytes in lower-case hex, whatever the status.
  ZqResponse ReadBlock(BlockAddress block, AuthMode auth, const Key& key);
  ZqResponse WriteBlock(BlockAddress block, AuthMode auth, const Key& key, const Block& data);
  ZqResponse StoreReaderKey(const Key& key, std::uint8_t key_index);
  // ReadBlock with key A and the cards' factory transport key (six 0xFF bytes).
  ZqResponse ReadBlockWithTransportKey(BlockAddress block);

  // Tag operations, two page writes each: the new password and acknowledge, or what the
  // password guards. They find the tag's configuration pages from its card type, and make no
  // write on a card type they do not know or when the type cannot be read; a failed first write
  // stops there.
  ZqResponse WriteTagPassword(const TagPassword& password, const TagPack& pack, AuthMode auth,
                              const Key& key);
  ZqResponse WriteTagAccess(Protection protection, std::uint8_t first_protected_page, AuthMode auth,
                            const Key& key);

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
  std::int32_t Call(Function which, Args... args);

  ZqResponse CardIdCall(Function which);
  // Reads the card type; on success `type` holds it.
  std::int32_t QueryCardType(std::uint8_t& type);
  std::int32_t WritePage(std::int32_t page, const std::array<std::uint8_t, 4>& contents,
                         AuthMode auth, const Key& key);

  const ReaderLibrary* dll_;
  std::array<void*, tolvane::kFunctionCount> functions_{};
  std::uint64_t calls_made_ = 0;
  std::atomic<std::uint64_t> call_{0};  // (calls made << 8) | (function + 1); 0: none
};

}  // namespace vyk

#endif  // VYK_READER_VYK_READER_H_
