// What the NDEF mappings need of a reader: 16-byte reads and writes at a block or page address
// with an authentication mode and key, each answering the library's status. The commands layer
// implements it over the reader object; tests over a fake card.
#ifndef VYK_SERVICE_NDEF_BLOCK_ACCESS_H_
#define VYK_SERVICE_NDEF_BLOCK_ACCESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vyk::ndef {

using Key = std::array<std::uint8_t, 6>;
using Block = std::array<std::uint8_t, 16>;

// The reader library's status codes that the mappings answer themselves.
enum Status : std::int32_t {
  kOk = 0,
  kReadingError = 3,
  kWritingError = 4,
  kAuthError = 14,
  kParametersError = 15,
  kMaxSizeExceeded = 16,
  kUnsupportedCardType = 17,
};

// Card type codes of the reader library.
enum CardType : std::uint8_t {
  kUl11 = 2,
  kUl21 = 3,
  kNtag213 = 8,
  kNtag215 = 9,
  kNtag216 = 10,
  kClassic1K = 32,
  kClassic4K = 33,
};

inline constexpr std::int32_t kAuthKeyA = 0x60;
inline constexpr std::int32_t kAuthKeyB = 0x61;

class BlockAccess {
 public:
  virtual ~BlockAccess() = default;
  // A tag read gives four pages from the address; `out` is meaningful only on kOk.
  virtual std::int32_t Read(std::int32_t address, std::int32_t auth_mode, const Key& key,
                            Block& out) = 0;
  // A tag write takes the first four bytes as the page.
  virtual std::int32_t Write(std::int32_t address, std::int32_t auth_mode, const Key& key,
                             const Block& data) = 0;
};

// The client's optional authMode and key: a tag's password (first four bytes), or the MIFARE
// Classic key and mode for writes.
struct Credentials {
  std::optional<std::int32_t> auth_mode;
  std::optional<Key> key;
};

struct ReadResult {
  std::int32_t status;
  std::vector<std::uint8_t> message;  // empty unless kOk; empty too for an empty tag
};

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_BLOCK_ACCESS_H_
