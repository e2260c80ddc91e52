// The reader thread: the one thread that calls the reader library (through the reader host), one
// job at a time, in the order they came, so that the serving thread never waits on the library.
// The queue is bounded: a client whose job would wait behind `capacity` others is told so at
// once instead.
#ifndef VYK_SERVICE_COMMANDS_READER_QUEUE_H_
#define VYK_SERVICE_COMMANDS_READER_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vyk {

// Where the commands and the card watcher have their reader work done.
class ReaderJobs {
 public:
  virtual ~ReaderJobs() = default;
  // Any thread: has `job` run, one at a time with the others; false when it cannot be taken
  // now (and is not run).
  virtual bool Post(std::function<void()> job) = 0;
};

// How many jobs wait at most behind the one running: a command each, and the card watcher's look.
inline constexpr std::size_t kReaderQueueCapacity = 32;

class ReaderQueue final : public ReaderJobs {
 public:
  explicit ReaderQueue(std::size_t capacity = kReaderQueueCapacity);
  // Finish.
  ~ReaderQueue() override;
  ReaderQueue(const ReaderQueue&) = delete;
  ReaderQueue& operator=(const ReaderQueue&) = delete;

  // Any thread: queues `job` for the reader thread. False when `capacity` jobs wait already
  // (the one running not counted), or after Stop: the job is not run.
  bool Post(std::function<void()> job) override;
  // Any thread: takes no more jobs; the thread ends once those queued have run.
  void Stop();
  // Stop, then waits for the thread's end. Not on the reader thread.
  void Finish();

 private:
  void Run();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_READER_QUEUE_H_
