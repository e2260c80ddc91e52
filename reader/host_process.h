// The reader host as a process of the service: starting it with its two pipes, moving bytes
// with a deadline, ending it and telling how it ended. Everything that differs between operating
// systems here lives in host_process_posix.cpp and host_process_win.cpp.
#ifndef VYK_READER_HOST_PROCESS_H_
#define VYK_READER_HOST_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyk {

class HostProcess {
 public:
  using Clock = std::chrono::steady_clock;
  enum class ReadResult { kData, kEnded, kTimedOut };

  // Ends the process (if it still runs) and waits for it.
  virtual ~HostProcess() = default;

  // Writes all of `bytes`; false when the host has gone.
  virtual bool Write(const std::vector<std::uint8_t>& bytes) = 0;
  // Appends what the host wrote (at least one byte) to `into`, waiting at most until `deadline`;
  // kEnded once the host has gone (or closed its pipe) and nothing more is to come.
  virtual ReadResult Read(std::vector<std::uint8_t>& into, Clock::time_point deadline) = 0;
  // Any thread: ends the process at once. A Read in progress returns kEnded.
  virtual void Kill() = 0;
  // After kEnded: waits for the process's end and says how it came, "exit code 3" or
  // "signal 11 (Segmentation fault)".
  virtual std::string WaitExit() = 0;
};

// Starts `program` to load the library at `library` (as the host takes it: relative to the
// working directory, which it shares with the service). Throws std::runtime_error when the
// program cannot be started.
std::unique_ptr<HostProcess> StartHost(const std::string& program, const std::string& library);

// The reader host to start for the library file `library`, beside the running program. On
// Windows it is the host built for the library's machine (its PE header): a 64-bit service
// drives a 32-bit library through the x86 host.
std::string HostProgramFor(const std::string& library);

// For the reader host's own main: the two ends of its channel, from the arguments the service
// started it with (argv[1] and argv[2]). Reads and writes block; false once the service has gone.
class HostChannel {
 public:
  HostChannel(const char* in, const char* out);
  bool Read(std::vector<std::uint8_t>& into);
  bool Write(const std::vector<std::uint8_t>& bytes);

 private:
  std::intptr_t in_;
  std::intptr_t out_;
};

// For the reader host's own main: Ctrl-C is the service's to answer (it ends the host), and the
// host does not outlive the service where the system can see to it.
void PrepareHostProcess();

}  // namespace vyk

#endif  // VYK_READER_HOST_PROCESS_H_
