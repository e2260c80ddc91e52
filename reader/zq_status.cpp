/*
 * Builds one map from status code to name and answers lookups from it. The table is put together
 * from runs of consecutive codes on the first call and shared by all later ones.
 */
#include "reader/zq_status.h"

#include <initializer_list>

namespace vyk {
namespace {

// The codes come in runs of consecutive values; each run is written as its first code and names.
void AddRun(std::map<int, std::string>& table, int first,
            std::initializer_list<const char*> names) {
  // Codes count up from `first`: the run at 0x0D gives AUTH_ERROR 0x0E. The run before it ends at
  // 0x0B, so 0x0C has no name and a new run is needed.
  for (const char* name : names) table.emplace(first++, name);
}

std::map<int, std::string> BuildTable() {
  std::map<int, std::string> t;
  AddRun(t, 0x00,
         {"ZQ_OK", "COMMUNICATION_ERROR", "CHKSUM_ERROR", "READING_ERROR", "WRITING_ERROR",
          "BUFFER_OVERFLOW", "MAX_ADDRESS_EXCEEDED", "MAX_KEY_INDEX_EXCEEDED", "NO_CARD",
          "COMMAND_NOT_SUPPORTED", "FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER",
          "ADDRESSED_BLOCK_IS_NOT_SECTOR_TRAILER"});
  AddRun(t, 0x0D,
         {"WRONG_ACCESS_BITS_VALUES", "AUTH_ERROR", "PARAMETERS_ERROR", "MAX_SIZE_EXCEEDED",
          "UNSUPPORTED_CARD_TYPE"});
  AddRun(t, 0x50,
         {"COMMUNICATION_BREAK", "NO_MEMORY_ERROR", "CAN_NOT_OPEN_READER", "READER_NOT_SUPPORTED",
          "READER_OPENING_ERROR", "READER_PORT_NOT_OPENED", "CANT_CLOSE_READER_PORT"});
  AddRun(t, 0x70,
         {"WRITE_VERIFICATION_ERROR", "BUFFER_SIZE_EXCEEDED", "VALUE_BLOCK_INVALID",
          "VALUE_BLOCK_ADDR_INVALID", "VALUE_BLOCK_MANIPULATION_ERROR", "WRONG_UI_MODE",
          "KEYS_LOCKED", "KEYS_UNLOCKED", "WRONG_PASSWORD", "CAN_NOT_LOCK_DEVICE",
          "CAN_NOT_UNLOCK_DEVICE", "DEVICE_EEPROM_BUSY", "RTC_SET_ERROR", "ANTICOLLISION_DISABLED",
          "NO_CARDS_ENUMERRATED", "CARD_ALREADY_SELECTED"});
  for (int digit = 1; digit <= 9; ++digit) {
    // Digit 1 maps to 0xA0 and digit 9 to 0xA8.
    t.emplace(0xA0 + digit - 1, "FT_STATUS_ERROR_" + std::to_string(digit));
  }
  return t;
}

}  // namespace

const std::map<int, std::string>& StatusNames() {
  // A function-local static is initialised once even when threads race here, and the references
  // handed out stay valid as the map never changes.
  static const std::map<int, std::string> kTable = BuildTable();
  return kTable;
}

const std::string& StatusName(int code) {
  const auto& table = StatusNames();
  const auto it = table.find(code);
  // Codes in the gaps between runs end up here as well.
  if (it == table.end()) throw UnknownStatus(code);
  return it->second;
}

}  // namespace vyk
