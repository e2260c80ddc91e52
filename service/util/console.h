// Where the service's lines go: failure lines of commands on standard output; access lines and
// diagnostics on standard error. Each line is written whole with its line end, so lines of
// different sources never interleave. Standard error is written in batches while requests keep
// coming, so that a busy service does not pay a write per request; a line waits there at most a
// tenth of a second.
#ifndef VYK_SERVICE_UTIL_CONSOLE_H_
#define VYK_SERVICE_UTIL_CONSOLE_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace vyk {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Out(std::string_view line) = 0;
  virtual void Err(std::string_view line) = 0;
  // Writes out the lines held back. The serving loop calls it whenever it waits for work.
  virtual void Flush() {}
};

// The process's standard output and standard error.
class StdConsole final : public Console {
 public:
  StdConsole() { held_.reserve(kBatch); }
  ~StdConsole() override { Flush(); }
  StdConsole(const StdConsole&) = delete;
  StdConsole& operator=(const StdConsole&) = delete;

  void Out(std::string_view line) override;
  void Err(std::string_view line) override;
  void Flush() override;

 private:
  static constexpr std::size_t kBatch = 4096;
  static constexpr std::chrono::milliseconds kMaxDelay{100};

  void WriteHeld();  // with mutex_ held

  std::mutex mutex_;  // both threads write lines
  std::string held_;  // lines for standard error, not written yet
  std::chrono::steady_clock::time_point held_since_;
};

// The most a line quotes of one client text, escapes included: a flood of long paths or headers
// costs the console a few hundred bytes a line.
inline constexpr std::size_t kMaxLogText = 200;

// `text` made safe for one log line: quotes and backslashes become escapes, and every byte outside
// printable ASCII becomes \xNN; beyond kMaxLogText characters it is cut, and the cut says how
// long the text was ("...(15000 bytes)").
std::string EscapeForLog(std::string_view text);
// Whether EscapeForLog would change `text`.
bool NeedsEscapeForLog(std::string_view text);

// One console line put together from pieces; on the stack while it is short, so that the line
// logged for each request costs no allocation.
class LineBuilder {
 public:
  explicit LineBuilder(std::initializer_list<std::string_view> pieces);
  std::string_view view() const {
    return large_.empty() ? std::string_view(small_.data(), size_) : large_;
  }

 private:
  std::array<char, 256> small_{};
  std::size_t size_ = 0;
  std::string large_;  // once the line outgrows small_
};

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_CONSOLE_H_
