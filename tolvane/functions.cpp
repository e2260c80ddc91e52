/*
 * Translates between Function values and export names. The enumerator's value is the index into
 * one name table, so both must keep the same order.
 */
#include "tolvane/functions.h"

#include <iterator>

namespace tolvane {
namespace {

// Generated from exports.txt.
constexpr const char* kExportNames[] = {
#include "export_names.inc"
};
// This compares the counts; it cannot detect names in the wrong order.
static_assert(std::size(kExportNames) == kFunctionCount,
              "exports.txt lists one name for each Function");

}  // namespace

const char* ExportName(Function function) {
  return kExportNames[static_cast<std::size_t>(function)];
}

std::optional<Function> FunctionOfExportName(std::string_view name) {
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    if (kExportNames[i] == name) return static_cast<Function>(i);
  }
  return std::nullopt;
}

}  // namespace tolvane
