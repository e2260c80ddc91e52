#include "reader/host_calls.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tolvane/status.h"

namespace vyk {
namespace {

LibraryAnswer Broken() {
  LibraryAnswer answer;
  answer.status = tolvane::COMMUNICATION_BREAK;
  return answer;
}

std::string Millis(std::chrono::milliseconds time) { return std::to_string(time.count()) + " ms"; }

}  // namespace

HostCalls::HostCalls(HostSettings settings, std::function<void(const std::string&)> report)
    : settings_(std::move(settings)),
      report_(std::move(report)),
      backoff_(settings_.first_backoff) {}

HostCalls::~HostCalls() = default;

void HostCalls::Start() {
  std::string load_error;
  const Outcome outcome = Launch(load_error);
  if (outcome == Outcome::kFrame && !load_error.empty()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    process_.reset();
    throw std::runtime_error(load_error);
  }
  if (outcome != Outcome::kFrame) Fault(Describe(outcome, nullptr));
}

HostCalls::Outcome HostCalls::Launch(std::string& load_error) {
  std::unique_ptr<HostProcess> started = StartHost(settings_.program, settings_.library);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    process_ = std::move(started);
    if (stopped_) process_->Kill();
  }
  frames_ = FrameReader();
  loaded_ = false;
  Frame frame;
  const Outcome outcome = Await(frame, Clock::now() + settings_.call_timeout);
  if (outcome != Outcome::kFrame) return outcome;
  if (frame.kind != FrameKind::kReady) {
    broken_ = "a first frame of kind " + std::to_string(static_cast<int>(frame.kind));
    return Outcome::kBroken;
  }
  load_error = ReadText(frame);
  if (load_error.empty()) {
    loaded_ = true;
    backoff_ = settings_.first_backoff;
  }
  return Outcome::kFrame;
}

HostCalls::Outcome HostCalls::Await(Frame& frame, Clock::time_point deadline) {
  for (;;) {
    try {
      if (std::optional<Frame> next = frames_.Next()) {
        frame = std::move(*next);
        return Outcome::kFrame;
      }
    } catch (const FrameError& e) {
      broken_ = e.what();
      return Outcome::kBroken;
    }
    bytes_.clear();
    switch (process_->Read(bytes_, deadline)) {
      case HostProcess::ReadResult::kData:
        frames_.Append(bytes_.data(), bytes_.size());
        break;
      case HostProcess::ReadResult::kTimedOut:
        return Outcome::kTimedOut;
      case HostProcess::ReadResult::kEnded:
        return Outcome::kEnded;
    }
  }
}

HostCalls::Outcome HostCalls::Exchange(const LibraryCall& call, LibraryAnswer& answer) {
  if (!process_->Write(CallFrame(call))) return Outcome::kEnded;
  Frame frame;
  const Outcome outcome = Await(frame, Clock::now() + settings_.call_timeout);
  if (outcome != Outcome::kFrame) return outcome;
  try {
    if (frame.kind == FrameKind::kUnavailable) throw ReaderUnavailable(ReadText(frame));
    answer = ReadAnswer(frame, call.function);
  } catch (const FrameError& e) {
    broken_ = e.what();
    return Outcome::kBroken;
  }
  return Outcome::kFrame;
}

bool HostCalls::Ready() {
  if (process_ != nullptr) return true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Clock::now() < state_.next_start) return false;
  }
  std::string load_error;
  Outcome outcome = Launch(load_error);
  if (outcome == Outcome::kFrame && !load_error.empty()) {
    Fault("the reader host could not load the library: " + load_error);
    return false;
  }
  if (outcome != Outcome::kFrame) {
    Fault(Describe(outcome, nullptr));
    return false;
  }
  if (port_open_) {
    LibraryCall open;
    open.function = tolvane::Function::kOpen;
    LibraryAnswer answer;
    try {
      outcome = Exchange(open, answer);
    } catch (const ReaderUnavailable&) {
      outcome = Outcome::kFrame;  // the call the client makes next says so
    }
    if (outcome != Outcome::kFrame) {
      Fault(Describe(outcome, tolvane::ExportName(open.function)) +
            ", opening the reader port again");
      return false;
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  state_.kind = HostState::Kind::kRunning;
  return true;
}

LibraryAnswer HostCalls::Call(const LibraryCall& call) {
  if (stopped_ || !Ready()) return Broken();
  LibraryAnswer answer;
  const Outcome outcome = Exchange(call, answer);
  if (outcome != Outcome::kFrame) {
    if (stopped_) return Broken();
    Fault(Describe(outcome, tolvane::ExportName(call.function)));
    return Broken();
  }
  if (answer.status == tolvane::ZQ_OK) {
    if (call.function == tolvane::Function::kOpen) port_open_ = true;
    if (call.function == tolvane::Function::kClose) port_open_ = false;
  }
  return answer;
}

std::string HostCalls::Describe(Outcome outcome, const char* function) const {
  const std::string call = function != nullptr ? std::string(function) : std::string();
  switch (outcome) {
    case Outcome::kTimedOut:
      return function != nullptr
                 ? "the reader library's " + call + " did not return within " +
                       Millis(settings_.call_timeout)
                 : "the reader library did not load within " + Millis(settings_.call_timeout);
    case Outcome::kBroken:
      return "the reader host broke the framing" + (function != nullptr ? " in " + call : "") +
             ": " + broken_;
    case Outcome::kEnded:
    case Outcome::kFrame:
      break;
  }
  return function != nullptr ? "the reader host ended during " + call
                             : "the reader host ended before its library had loaded";
}

void HostCalls::Fault(const std::string& what) {
  std::unique_ptr<HostProcess> gone;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    gone = std::move(process_);
  }
  std::string end;
  if (gone != nullptr) {
    gone->Kill();
    end = " (" + gone->WaitExit() + ")";
    gone.reset();
  }
  const bool quick = loaded_;
  std::chrono::milliseconds wait{0};
  if (!quick) {
    wait = backoff_;
    backoff_ = std::min(backoff_ * 2, settings_.max_backoff);
  }
  std::string line = "vyk-server: " + what + end + "; the host was ended and ";
  line += quick ? "starts again at the next call"
                : "starts again in " + std::to_string((wait.count() + 999) / 1000) +
                      " s at the earliest";
  report_(line);
  const std::lock_guard<std::mutex> lock(mutex_);
  state_.kind = HostState::Kind::kRestarting;
  state_.last_failure = line;
  state_.next_start = Clock::now() + wait;
  ++state_.faults;
}

void HostCalls::Stop() {
  stopped_ = true;
  const std::lock_guard<std::mutex> lock(mutex_);
  state_.kind = HostState::Kind::kStopped;
  if (process_ != nullptr) process_->Kill();
}

HostState HostCalls::state() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

}  // namespace vyk
