// The reader binding: one method per reader library function, each making that one call and
// returning its status and the bytes it wrote back. What the bytes mean to a client (hex, names,
// several calls making one command) is the command layer's.
//
// Not thread-safe: the service calls it from its reader thread only.
#ifndef VYK_READER_VYK_READER_H_
#define VYK_READER_VYK_READER_H_

#include <cstdint>
#include <vector>

#include "reader/library_calls.h"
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

class VykReader {
 public:
  // Every library call goes to `calls` (in the reader host, or in this process), which throws
  // ReaderUnavailable for a library it does not have or a function it lacks. It must outlive the
  // reader.
  explicit VykReader(LibraryCalls& calls) : calls_(calls) {}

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

 private:
  using Function = tolvane::Function;

  // A call of `which` with the arguments `call` holds.
  LibraryAnswer Call(Function which, LibraryCall call = {});
  UidResult CardIdCall(Function which);

  LibraryCalls& calls_;
};

}  // namespace vyk

#endif  // VYK_READER_VYK_READER_H_
