// The reader object: one method per reader operation, each wrapping the library calls behind it
// and returning their status, its name and the operation's data text.
//
// Not thread-safe: the service calls it from its serving thread only.
#ifndef VYK_READER_VYK_READER_H_
#define VYK_READER_VYK_READER_H_

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "reader/reader_library.h"
#include "reader/zq_response.h"

namespace vyk {

using Key = std::array<std::uint8_t, 6>;
using Block = std::array<std::uint8_t, 16>;

// No library, or a library without the function an operation needs.
class ReaderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What WRITE_CARD_ACCESS asks the tag to guard with its password.
enum class Protection { kNone, kWrite, kReadWrite };

class VykReader {
 public:
  static constexpr int ZQ_OK = 0;
  static constexpr int AUTH1A = 0x60;  // MIFARE Classic: authenticate with key A
  static constexpr int AUTH1B = 0x61;  // ... with key B
  static constexpr int UNSUPPORTED_CARD_TYPE = 17;

  // `dll` may be null (unsupported platform): every operation then throws ReaderUnavailable.
  // The library must outlive the reader.
  explicit VykReader(const ReaderLibrary* dll) : dll_(dll) {}

  ZqResponse reader_open();
  ZqResponse reader_close();
  ZqResponse get_cardid_ex();
  ZqResponse get_last_cardid_ex();
  ZqResponse get_quorin_card_type();
  ZqResponse reader_ui_signal(std::int32_t light_mode, std::int32_t sound_mode);

  ZqResponse get_block_read_pk(std::int32_t auth_mode, std::int32_t block_address, const Key& key);
  ZqResponse block_write_pk(std::int32_t block_address, std::int32_t auth_mode, const Key& key,
                            const Block& data);
  ZqResponse reader_key_write_pk(const Key& key, std::uint8_t key_index);
  // Reads `block_address` with the cards' factory transport key (six 0xFF bytes), key A.
  ZqResponse get_block_read(std::int32_t block_address);

  ZqResponse card_key_write_pk(const std::array<std::uint8_t, 4>& pwd,
                               const std::array<std::uint8_t, 2>& pack, std::int32_t auth_mode,
                               const Key& key);
  ZqResponse card_access_write_pk(const Key& key, std::int32_t auth_mode, Protection protection,
                                  std::uint8_t first_protected_page);

 private:
  enum Function {
    kReaderOpen,
    kReaderClose,
    kGetCardIdEx,
    kGetLastCardIdEx,
    kGetQuorinCardType,
    kBlockRead_PK,
    kBlockWrite_PK,
    kReaderUISignal,
    kReaderKeyWrite,
    kFunctionCount
  };

  // Looks the function up at its first call and remembers it.
  template <typename Fn>
  Fn* Lookup(Function which);

  ZqResponse CardIdCall(Function which);
  // Reads the card type; on success `type` holds it.
  std::int32_t QueryCardType(std::uint8_t& type);
  std::int32_t WritePage(std::int32_t page, const std::array<std::uint8_t, 4>& contents,
                         std::int32_t auth_mode, const Key& key);

  const ReaderLibrary* dll_;
  std::array<void*, kFunctionCount> functions_{};
};

}  // namespace vyk

#endif  // VYK_READER_VYK_READER_H_
