// The library calls made in the reader host, a process of our own that loads the reader library
// for the service: a hung or crashed library costs one answer, never the service. Each call has
// a deadline; a call past it, or a host that ends, answers COMMUNICATION_BREAK and ends that
// host, and the next call starts another (opening the reader port again first when a client had
// it open). A host whose library did not load (it ended, hung or failed first) is started again
// only after a wait that doubles each time (HostSettings::first_backoff up to max_backoff), so a
// library that crashes as it loads does not spin; a host whose library loaded starts again at
// the next call.
//
// Call runs on one thread at a time (the service's reader thread); Stop and state() on any.
#ifndef VYK_READER_HOST_CALLS_H_
#define VYK_READER_HOST_CALLS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/host_frames.h"
#include "reader/host_process.h"
#include "reader/library_calls.h"

namespace vyk {

struct HostSettings {
  std::string program;  // the reader host's file
  std::string library;  // the reader library's path, as the host is to load it
  std::chrono::milliseconds call_timeout{10'000};
  std::chrono::milliseconds first_backoff{1'000};
  std::chrono::milliseconds max_backoff{30'000};
};

// What the console page shows of the reader library.
struct HostState {
  enum class Kind { kRunning, kRestarting, kStopped };
  Kind kind = Kind::kRunning;
  std::string last_failure;  // the console line of the last fault; empty when none came
  std::chrono::steady_clock::time_point next_start;  // kRestarting: not before then
  int faults = 0;
};

class HostCalls final : public LibraryCalls {
 public:
  using Clock = std::chrono::steady_clock;
  // `report` gets each console line (from the thread that calls). The settings' program must
  // exist until Start.
  HostCalls(HostSettings settings, std::function<void(const std::string&)> report);
  ~HostCalls() override;
  HostCalls(const HostCalls&) = delete;
  HostCalls& operator=(const HostCalls&) = delete;

  // Starts the first host and waits, at most the call timeout, for its library to load. Throws
  // std::runtime_error with the loader's message when the library cannot be loaded, or when the
  // host cannot be started. A host that ends or hangs before it says is a fault like any other.
  void Start();

  LibraryAnswer Call(const LibraryCall& call) override;

  // Any thread: ends the host for good. A call in progress answers COMMUNICATION_BREAK at once,
  // and so does every later one.
  void Stop();

  HostState state() const;

 private:
  enum class Outcome { kFrame, kTimedOut, kEnded, kBroken };

  // Starts a host and reads its load result: empty when the library loaded, else the loader's
  // message. A host that cannot start at all throws std::runtime_error.
  Outcome Launch(std::string& load_error);
  // The next frame from the host within `deadline`.
  Outcome Await(Frame& frame, Clock::time_point deadline);
  // Sends `call` and reads its answer; kFrame with `answer` set, or the fault.
  Outcome Exchange(const LibraryCall& call, LibraryAnswer& answer);
  // A host to call: the running one, or a new one once the back-off allows (with the port
  // reopened). False when there is none.
  bool Ready();
  // Ends the host after `what` went wrong, reports it and sets the next start.
  void Fault(const std::string& what);
  // The fault as the console tells it; `function` is the call's, null while the library loads.
  std::string Describe(Outcome outcome, const char* function) const;

  const HostSettings settings_;
  const std::function<void(const std::string&)> report_;
  std::unique_ptr<HostProcess> process_;  // replaced on the calling thread, under mutex_
  FrameReader frames_;
  std::vector<std::uint8_t> bytes_;
  std::string broken_;      // why the last kBroken
  bool port_open_ = false;  // a client's ReaderOpen succeeded and no ReaderClose since
  bool loaded_ = false;     // the present host's library loaded
  std::chrono::milliseconds backoff_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  HostState state_;
};

}  // namespace vyk

#endif  // VYK_READER_HOST_CALLS_H_
