// The reader thread's queue: one job at a time, in order, bounded, and drained at the stop.
#include "service/commands/reader_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace vyk {
namespace {

TEST(ReaderQueue, RunsJobsInOrderAndRefusesBeyondItsCapacityWhileOneRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> running;
  std::mutex mutex;
  std::vector<int> ran;
  {
    ReaderQueue queue(2);
    ASSERT_TRUE(queue.Post([&] {
      running.set_value();
      released.wait();
      const std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(0);
    }));
    running.get_future().wait();
    for (int i = 1; i <= 2; ++i) {
      EXPECT_TRUE(queue.Post([&, i] {
        const std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(i);
      }));
    }
    EXPECT_FALSE(queue.Post([&] { ran.push_back(99); })) << "a third job waiting";
    release.set_value();
    // The queued jobs still run after the stop; nothing new is taken.
    queue.Stop();
    EXPECT_FALSE(queue.Post([&] { ran.push_back(98); }));
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace vyk
