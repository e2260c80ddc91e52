// The C entry points of both reader libraries (the simulator's and the PC/SC one), written once in
// tolvane/c_exports.cpp, which vyk_reader_library compiles into each: they check the caller's
// pointers, copy its buffers in, call the library's operations and copy the outputs back, and
// keep every exception on this side of the boundary (COMMUNICATION_ERROR).
#ifndef VYK_TOLVANE_C_EXPORTS_H_
#define VYK_TOLVANE_C_EXPORTS_H_

#include <array>
#include <cstdint>

#include "tolvane/bytes.h"

namespace tolvane {

// GetCardIdEx's outputs; an operation starts from the caller's bytes, so what it does not write
// stays as it was.
struct CardIdOutputs {
  std::uint8_t sak = 0;
  std::array<std::uint8_t, 10> uid{};
  std::uint8_t uid_length = 0;
};

// What a reader library does behind the entry points, one call at a time.
class ReaderOperations {
 public:
  virtual ~ReaderOperations() = default;
  virtual std::int32_t Open() = 0;
  virtual std::int32_t Close() = 0;
  virtual std::int32_t CardId(CardIdOutputs& out) = 0;
  virtual std::int32_t LastCardId(CardIdOutputs& out) = 0;
  virtual std::int32_t CardType(std::uint8_t& type) = 0;
  // `out` starts as the caller's buffer.
  virtual std::int32_t ReadBlock(Block& out, std::int32_t address, std::int32_t auth_mode,
                                 const Key& key) = 0;
  virtual std::int32_t WriteBlock(const Block& data, std::int32_t address, std::int32_t auth_mode,
                                  const Key& key) = 0;
  virtual std::int32_t UiSignal(std::int32_t light_mode, std::int32_t sound_mode) = 0;
  virtual std::int32_t StoreReaderKey(const Key& key, std::uint8_t index) = 0;
};

// The library's process-wide operations, made at the first call (inside the guard). Each reader
// library defines it.
ReaderOperations& LibraryOperations();

}  // namespace tolvane

#endif  // VYK_TOLVANE_C_EXPORTS_H_
