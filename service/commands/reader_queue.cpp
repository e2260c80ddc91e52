#include "service/commands/reader_queue.h"

#include <utility>

namespace vyk {

ReaderQueue::ReaderQueue(std::size_t capacity) : capacity_(capacity), thread_([this] { Run(); }) {}

ReaderQueue::~ReaderQueue() { Finish(); }

void ReaderQueue::Finish() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool ReaderQueue::Post(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void ReaderQueue::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void ReaderQueue::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace vyk
