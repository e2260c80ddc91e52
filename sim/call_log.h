// The call log for tests: one line per library call, appended and closed at once so a test can
// read it while the service runs. It records key bytes, which is why it is off by default.
#ifndef VYK_SIM_CALL_LOG_H_
#define VYK_SIM_CALL_LOG_H_

#include <cstdint>
#include <string>
#include <utility>

#include "tolvane/functions.h"

namespace sim {

class CallLog {
 public:
  // An empty path logs nothing.
  explicit CallLog(std::string path) : path_(std::move(path)) {}

  bool enabled() const { return !path_.empty(); }

  // "<microseconds> <Function> <inputs> -> <status> <outputs>"; empty parts are left out.
  void Call(tolvane::Function function, const std::string& inputs, int32_t status,
            const std::string& outputs) const;
  // "<microseconds> ERROR <message>", also written to stderr.
  void Error(const std::string& message) const;

 private:
  void Append(const std::string& line) const;

  std::string path_;
};

}  // namespace sim

#endif  // VYK_SIM_CALL_LOG_H_
