/*
 * Turns a status code into its name through a map built once, at the first call, from the shared
 * list.
 */
#include "tolvane/status.h"

#include <map>

namespace tolvane {

const std::string& StatusName(int code) {
#define TOLVANE_STATUS_ROW(name, value) {(value), #name},
  static const std::map<int, std::string> kNames = {TOLVANE_STATUSES(TOLVANE_STATUS_ROW)};
#undef TOLVANE_STATUS_ROW
  const auto it = kNames.find(code);
  if (it == kNames.end()) throw UnknownStatus(code);
  return it->second;
}

}  // namespace tolvane
