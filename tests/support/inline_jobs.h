// The reader thread's jobs run as they are posted, on the caller's thread: the command layer
// driven from memory, one request in one go (the request fuzzer, the command table test).
#ifndef VYK_TESTS_SUPPORT_INLINE_JOBS_H_
#define VYK_TESTS_SUPPORT_INLINE_JOBS_H_

#include <functional>

#include "service/commands/reader_queue.h"

namespace vyk::test {

class InlineJobs final : public ReaderJobs {
 public:
  bool Post(std::function<void()> job) override {
    job();
    return true;
  }
};

}  // namespace vyk::test

#endif  // VYK_TESTS_SUPPORT_INLINE_JOBS_H_
