/*
 * Translates between function values and their names through one table, scanned linearly in both
 * directions, so the two lookups cannot disagree.
 */
#include "functions.h"

#include <array>
#include <utility>

namespace sim {

namespace {

// A row left out would still compile and become {ReaderOpen, ""}, making an empty name match.
constexpr std::array<std::pair<Function, std::string_view>, 9> kNames = {{
    {Function::ReaderOpen, "ReaderOpen"},
    {Function::ReaderClose, "ReaderClose"},
    {Function::GetCardIdEx, "GetCardIdEx"},
    {Function::GetLastCardIdEx, "GetLastCardIdEx"},
    {Function::GetQuorinCardType, "GetQuorinCardType"},
    {Function::BlockRead_PK, "BlockRead_PK"},
    {Function::BlockWrite_PK, "BlockWrite_PK"},
    {Function::ReaderUISignal, "ReaderUISignal"},
    {Function::ReaderKeyWrite, "ReaderKeyWrite"},
}};

}  // namespace

std::string_view FunctionName(Function function) {
  for (const auto& [candidate, name] : kNames) {
    if (candidate == function) return name;
  }
  // This placeholder does not convert back: FunctionFromName gives nullopt for it.
  return "?";
}

std::optional<Function> FunctionFromName(std::string_view name) {
  for (const auto& [function, candidate] : kNames) {
    if (candidate == name) return function;
  }
  return std::nullopt;
}

}  // namespace sim
