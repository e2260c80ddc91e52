// The seam at the level of the reader library's nine functions: one call described as data (the
// function, its arguments and its input buffers) and what it wrote back (its status and its
// output buffers). The reader object calls the library only through LibraryCalls, whether the
// library is in this process (loaded_calls.h, inside the reader host) or in the reader host
// (host_calls.h, in the service); the reader host's framing carries these same two records.
#ifndef VYK_READER_LIBRARY_CALLS_H_
#define VYK_READER_LIBRARY_CALLS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "tolvane/bytes.h"
#include "tolvane/functions.h"

namespace vyk {

// One call of a library function. Only the fields of that function's arguments are read.
struct LibraryCall {
  tolvane::Function function = tolvane::Function::kOpen;
  std::int32_t first = 0;      // block address (block calls), light mode (ReaderUISignal)
  std::int32_t second = 0;     // authentication mode (block calls), sound mode (ReaderUISignal)
  std::uint8_t key_index = 0;  // ReaderKeyWrite
  tolvane::Block data{};       // BlockWrite_PK's data (a tag page: the first 4 bytes)
  tolvane::Key key{};          // the block calls' and ReaderKeyWrite's key
};

// What a call returned. `out` holds the bytes the function wrote into zero-filled buffers, laid
// out one after the other in argument order: SAK, the 10-byte UID buffer and the UID length
// (GetCardIdEx, GetLastCardIdEx), the type (GetQuorinCardType), the 16 bytes (BlockRead_PK);
// OutputSize tells how many of them a function has.
struct LibraryAnswer {
  std::int32_t status = 0;
  std::array<std::uint8_t, 16> out{};
};

// Where the card-id functions put their outputs in LibraryAnswer::out.
inline constexpr std::size_t kSakAt = 0;
inline constexpr std::size_t kUidAt = 1;
inline constexpr std::size_t kUidBufferSize = 10;
inline constexpr std::size_t kUidLengthAt = kUidAt + kUidBufferSize;

// How many bytes of LibraryAnswer::out `function` writes.
constexpr std::size_t OutputSize(tolvane::Function function) {
  switch (function) {
    case tolvane::Function::kCardId:
    case tolvane::Function::kLastCardId:
      return kUidLengthAt + 1;
    case tolvane::Function::kCardType:
      return 1;
    case tolvane::Function::kReadBlock:
      return 16;
    default:
      return 0;
  }
}

// No library, or a library without the function a call needs.
class ReaderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LibraryCalls {
 public:
  virtual ~LibraryCalls() = default;
  // Makes one call and returns what it wrote back. Throws ReaderUnavailable when there is no
  // library or it lacks the function. Called from one thread at a time.
  virtual LibraryAnswer Call(const LibraryCall& call) = 0;
};

}  // namespace vyk

#endif  // VYK_READER_LIBRARY_CALLS_H_
