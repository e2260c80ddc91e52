// Names of the nine library functions, as scenarios and the call log write them.
#pragma once

#include <optional>
#include <string_view>

namespace sim {

enum class Function {
  ReaderOpen,
  ReaderClose,
  GetCardIdEx,
  GetLastCardIdEx,
  GetQuorinCardType,
  BlockRead_PK,
  BlockWrite_PK,
  ReaderUISignal,
  ReaderKeyWrite,
};

std::string_view FunctionName(Function function);
std::optional<Function> FunctionFromName(std::string_view name);

}  // namespace sim
