// What the NDEF mappings need of a reader: 16-byte reads and writes at a block or page address
// with an authentication mode and key, each answering the library's status. The commands layer
// implements it over the reader binding; tests over a fake card.
#ifndef VYK_SERVICE_NDEF_BLOCK_ACCESS_H_
#define VYK_SERVICE_NDEF_BLOCK_ACCESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tolvane/bytes.h"
#include "tolvane/card_models.h"
#include "tolvane/status.h"

namespace vyk::ndef {

using tolvane::Block;
using tolvane::Key;
using tolvane::Status;

// The reader library's statuses that the mappings answer themselves, and the card types they map,
// under this layer's names.
inline constexpr Status kOk = tolvane::ZQ_OK;
inline constexpr Status kReadingError = tolvane::READING_ERROR;
inline constexpr Status kWritingError = tolvane::WRITING_ERROR;
inline constexpr Status kAuthError = tolvane::AUTH_ERROR;
inline constexpr Status kParametersError = tolvane::PARAMETERS_ERROR;
inline constexpr Status kMaxSizeExceeded = tolvane::MAX_SIZE_EXCEEDED;
inline constexpr Status kUnsupportedCardType = tolvane::UNSUPPORTED_CARD_TYPE;

inline constexpr std::uint8_t kUl11 = tolvane::CodeOf(tolvane::CardType::kUl11);
inline constexpr std::uint8_t kUl21 = tolvane::CodeOf(tolvane::CardType::kUl21);
inline constexpr std::uint8_t kNtag213 = tolvane::CodeOf(tolvane::CardType::kNtag213);
inline constexpr std::uint8_t kNtag215 = tolvane::CodeOf(tolvane::CardType::kNtag215);
inline constexpr std::uint8_t kNtag216 = tolvane::CodeOf(tolvane::CardType::kNtag216);
inline constexpr std::uint8_t kClassic1K = tolvane::CodeOf(tolvane::CardType::kClassic1K);
inline constexpr std::uint8_t kClassic4K = tolvane::CodeOf(tolvane::CardType::kClassic4K);

inline constexpr std::int32_t kAuthKeyA = 0x60;
inline constexpr std::int32_t kAuthKeyB = 0x61;

class BlockAccess {
 public:
  virtual ~BlockAccess() = default;
  // A tag read gives four pages from the address; `out` is meaningful only on kOk.
  virtual Status Read(std::int32_t address, std::int32_t auth_mode, const Key& key, Block& out) = 0;
  // A tag write takes the first four bytes as the page.
  virtual Status Write(std::int32_t address, std::int32_t auth_mode, const Key& key,
                       const Block& data) = 0;
};

// The client's optional authMode and key: a tag's password (first four bytes), or the MIFARE
// Classic key and mode for writes.
struct Credentials {
  std::optional<std::int32_t> auth_mode;
  std::optional<Key> key;
};

struct ReadResult {
  Status status;
  std::vector<std::uint8_t> message;  // empty unless kOk; empty too for an empty tag
};

}  // namespace vyk::ndef

#endif  // VYK_SERVICE_NDEF_BLOCK_ACCESS_H_
