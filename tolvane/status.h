// The reader library's status codes under their names, as clients read them in every reply.
#ifndef VYK_TOLVANE_STATUS_H_
#define VYK_TOLVANE_STATUS_H_

#include <cstdint>
#include <stdexcept>
#include <string>

// Every status the library can return, as X(name, code): the one list both the enum and the
// table of names are made from.
#define TOLVANE_STATUSES(X)                        \
  X(ZQ_OK, 0x00)                                   \
  X(COMMUNICATION_ERROR, 0x01)                     \
  X(CHKSUM_ERROR, 0x02)                            \
  X(READING_ERROR, 0x03)                           \
  X(WRITING_ERROR, 0x04)                           \
  X(BUFFER_OVERFLOW, 0x05)                         \
  X(MAX_ADDRESS_EXCEEDED, 0x06)                    \
  X(MAX_KEY_INDEX_EXCEEDED, 0x07)                  \
  X(NO_CARD, 0x08)                                 \
  X(COMMAND_NOT_SUPPORTED, 0x09)                   \
  X(FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER, 0x0A) \
  X(ADDRESSED_BLOCK_IS_NOT_SECTOR_TRAILER, 0x0B)   \
  X(WRONG_ACCESS_BITS_VALUES, 0x0D)                \
  X(AUTH_ERROR, 0x0E)                              \
  X(PARAMETERS_ERROR, 0x0F)                        \
  X(MAX_SIZE_EXCEEDED, 0x10)                       \
  X(UNSUPPORTED_CARD_TYPE, 0x11)                   \
  X(COMMUNICATION_BREAK, 0x50)                     \
  X(NO_MEMORY_ERROR, 0x51)                         \
  X(CAN_NOT_OPEN_READER, 0x52)                     \
  X(READER_NOT_SUPPORTED, 0x53)                    \
  X(READER_OPENING_ERROR, 0x54)                    \
  X(READER_PORT_NOT_OPENED, 0x55)                  \
  X(CANT_CLOSE_READER_PORT, 0x56)                  \
  X(WRITE_VERIFICATION_ERROR, 0x70)                \
  X(BUFFER_SIZE_EXCEEDED, 0x71)                    \
  X(VALUE_BLOCK_INVALID, 0x72)                     \
  X(VALUE_BLOCK_ADDR_INVALID, 0x73)                \
  X(VALUE_BLOCK_MANIPULATION_ERROR, 0x74)          \
  X(WRONG_UI_MODE, 0x75)                           \
  X(KEYS_LOCKED, 0x76)                             \
  X(KEYS_UNLOCKED, 0x77)                           \
  X(WRONG_PASSWORD, 0x78)                          \
  X(CAN_NOT_LOCK_DEVICE, 0x79)                     \
  X(CAN_NOT_UNLOCK_DEVICE, 0x7A)                   \
  X(DEVICE_EEPROM_BUSY, 0x7B)                      \
  X(RTC_SET_ERROR, 0x7C)                           \
  X(ANTICOLLISION_DISABLED, 0x7D)                  \
  X(NO_CARDS_ENUMERRATED, 0x7E)                    \
  X(CARD_ALREADY_SELECTED, 0x7F)                   \
  X(FT_STATUS_ERROR_1, 0xA0)                       \
  X(FT_STATUS_ERROR_2, 0xA1)                       \
  X(FT_STATUS_ERROR_3, 0xA2)                       \
  X(FT_STATUS_ERROR_4, 0xA3)                       \
  X(FT_STATUS_ERROR_5, 0xA4)                       \
  X(FT_STATUS_ERROR_6, 0xA5)                       \
  X(FT_STATUS_ERROR_7, 0xA6)                       \
  X(FT_STATUS_ERROR_8, 0xA7)                       \
  X(FT_STATUS_ERROR_9, 0xA8)

namespace tolvane {

#define TOLVANE_STATUS_ENUMERATOR(name, code) name = (code),
// Under the library's own names, which clients read.
enum Status : std::int32_t { TOLVANE_STATUSES(TOLVANE_STATUS_ENUMERATOR) };
#undef TOLVANE_STATUS_ENUMERATOR

// A status code the table has no name for. what() is the code in decimal.
class UnknownStatus : public std::runtime_error {
 public:
  explicit UnknownStatus(int code) : std::runtime_error(std::to_string(code)) {}
};

// The name of `code`; throws UnknownStatus when it has none.
const std::string& StatusName(int code);

}  // namespace tolvane

#endif  // VYK_TOLVANE_STATUS_H_
