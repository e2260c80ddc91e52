// Where the service's lines go: failure lines of commands on standard output; access lines and
// diagnostics on standard error. Each line is written whole with its line end, at once, so lines
// of different sources never interleave.
#ifndef VYK_SERVICE_UTIL_CONSOLE_H_
#define VYK_SERVICE_UTIL_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vyk {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Out(std::string_view line) = 0;
  virtual void Err(std::string_view line) = 0;
};

// The process's standard output and standard error.
class StdConsole final : public Console {
 public:
  void Out(std::string_view line) override;
  void Err(std::string_view line) override;
};

// The most a line quotes of one client text, escapes included: a flood of long paths or headers
// costs the console a few hundred bytes a line.
inline constexpr std::size_t kMaxLogText = 200;

// `text` made safe for one log line: quotes and backslashes become escapes, and every byte outside
// printable ASCII becomes \xNN; beyond kMaxLogText characters it is cut, and the cut says how
// long the text was ("...(15000 bytes)").
std::string EscapeForLog(std::string_view text);

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_CONSOLE_H_
