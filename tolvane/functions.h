// The reader functions by operation, and their export names as the service looks them up,
// scenarios and the simulator's call log write them (tolvane/exports.txt, in this order).
#ifndef VYK_TOLVANE_FUNCTIONS_H_
#define VYK_TOLVANE_FUNCTIONS_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvane {

enum class Function {
  kOpen,
  kClose,
  kCardId,
  kLastCardId,
  kCardType,
  kReadBlock,
  kWriteBlock,
  kUiSignal,
  kStoreReaderKey,
};

constexpr std::size_t kFunctionCount = 9;

// The export name of `function`.
const char* ExportName(Function function);
std::optional<Function> FunctionOfExportName(std::string_view name);

}  // namespace tolvane

#endif  // VYK_TOLVANE_FUNCTIONS_H_
