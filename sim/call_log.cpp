/*
 * Records the simulator's library calls and errors as lines of text. Call and Error build a
 * timestamped line and Append adds it to the file at path_.
 */
#include "call_log.h"

#include <chrono>
#include <fstream>
#include <iostream>

namespace sim {

namespace {

std::string Timestamp() {
  // A steady clock counts from an arbitrary start, so stamps show the time between lines, not the
  // time of day.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

void CallLog::Call(tolvane::Function function, const std::string& inputs, int32_t status,
                   const std::string& outputs) const {
  if (path_.empty()) return;
  std::string line = Timestamp() + ' ' + tolvane::ExportName(function);
  if (!inputs.empty()) line += ' ' + inputs;
  line += " -> " + std::to_string(status);
  if (!outputs.empty()) line += ' ' + outputs;
  Append(line);
}

void CallLog::Error(const std::string& message) const {
  // Errors reach standard error even when an empty path_ turns the file off.
  std::cerr << "vyk reader simulator: ERROR " << message << std::endl;
  if (!path_.empty()) Append(Timestamp() + " ERROR " + message);
}

void CallLog::Append(const std::string& line) const {
  // A log that cannot be written must not change what the library returns.
  std::ofstream file(path_, std::ios::app | std::ios::binary);
  // If the open failed, this write does nothing and throws nothing.
  file << line << '\n';
}

}  // namespace sim
