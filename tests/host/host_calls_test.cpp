// The library calls through the real reader host and the simulator, with the simulator's
// scripted faults: a call that hangs, one that crashes the host, a library that crashes as it
// loads.
#include "reader/host_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tolvane/status.h"

namespace vyk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using tolvane::Function;

class HostCallsTest : public testing::Test {
 protected:
  HostCallsTest() {
    setenv("VYK_SIM_SCENARIO", dir_.file("scenario").c_str(), 1);
    setenv("VYK_SIM_LOG", dir_.file("log").c_str(), 1);
    Scenario("reader closed\ncard tag ntag213 uid=04A10BFF112233\nfield tag\n");
  }
  ~HostCallsTest() override {
    unsetenv("VYK_SIM_SCENARIO");
    unsetenv("VYK_SIM_LOG");
  }

  void Scenario(const std::string& text) const { sim_test::WriteFile(dir_.file("scenario"), text); }

  HostCalls& Host(milliseconds timeout = milliseconds(5000),
                  milliseconds backoff = milliseconds(1000),
                  const std::string& library = VYK_SIM_PATH) {
    HostSettings settings{VYK_HOST_PATH, library, timeout, backoff, backoff * 4};
    host_ = std::make_unique<HostCalls>(settings, [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({Clock::now(), line});
    });
    return *host_;
  }

  static LibraryCall Of(Function function) {
    LibraryCall call;
    call.function = function;
    return call;
  }

  std::vector<std::string> Lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : lines_) texts.push_back(line.second);
    return texts;
  }

  // The functions the simulator's log shows called, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> names;
    const std::string log = sim_test::ReadFileText(dir_.file("log"));
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at);
      at = end == std::string::npos ? log.size() : end + 1;
      // "<time> <function> ..."
      const std::size_t start = line.find(' ') + 1;
      names.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return names;
  }

  sim_test::TempDir dir_;
  std::unique_ptr<HostCalls> host_;
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

TEST_F(HostCallsTest, CallsGoThroughTheHostWithTheirBuffers) {
  HostCalls& host = Host();
  host.Start();
  EXPECT_EQ(host.Call(Of(Function::kCardId)).status, tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(host.Call(Of(Function::kOpen)).status, tolvane::ZQ_OK);
  const LibraryAnswer card = host.Call(Of(Function::kCardId));
  ASSERT_EQ(card.status, tolvane::ZQ_OK);
  EXPECT_EQ(card.out[kUidLengthAt], 7);
  EXPECT_EQ(card.out[kUidAt], 0x04);
  EXPECT_EQ(card.out[kUidAt + 6], 0x33);
  LibraryCall write = Of(Function::kWriteBlock);
  write.first = 4;
  write.data = {0xDE, 0xAD, 0xBE, 0xEF};
  write.key.fill(0xFF);
  EXPECT_EQ(host.Call(write).status, tolvane::ZQ_OK);
  LibraryCall read = Of(Function::kReadBlock);
  read.first = 4;
  read.key.fill(0xFF);
  const LibraryAnswer block = host.Call(read);
  EXPECT_EQ(block.status, tolvane::ZQ_OK);
  EXPECT_EQ(block.out[0], 0xDE);
  EXPECT_EQ(block.out[3], 0xEF);
  EXPECT_EQ(host.state().kind, HostState::Kind::kRunning);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(HostCallsTest, ALibraryThatCannotLoadStopsTheStartWithTheLoadersWords) {
  HostCalls& host = Host(milliseconds(5000), milliseconds(1000), dir_.file("lib/none.so"));
  try {
    host.Start();
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot load reader library"), std::string::npos)
        << e.what();
  }
}

TEST_F(HostCallsTest, AHungCallAnswersAtTheDeadlineAndTheNextCallFindsThePortOpen) {
  HostCalls& host = Host(milliseconds(400));
  host.Start();
  ASSERT_EQ(host.Call(Of(Function::kOpen)).status, tolvane::ZQ_OK);
  Scenario("reader closed\ncard tag ntag213 uid=04A10BFF112233\nfield tag\nhang ReaderUISignal\n");
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(host.Call(Of(Function::kUiSignal)).status, tolvane::COMMUNICATION_BREAK);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, milliseconds(2000));
  ASSERT_EQ(Lines().size(), 1U);
  EXPECT_NE(Lines()[0].find("ReaderUISignal did not return within 400 ms"), std::string::npos)
      << Lines()[0];
  EXPECT_EQ(host.state().kind, HostState::Kind::kRestarting);

  // The new host loads the scenario afresh, with the reader closed: only the port opened again
  // lets the card be read.
  Scenario("reader closed\ncard tag ntag213 uid=04A10BFF112233\nfield tag\n");
  EXPECT_EQ(host.Call(Of(Function::kCardId)).status, tolvane::ZQ_OK);
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls[calls.size() - 2], "ReaderOpen");
  EXPECT_EQ(calls.back(), "GetCardIdEx");
  EXPECT_EQ(host.state().kind, HostState::Kind::kRunning);
  EXPECT_EQ(host.state().faults, 1);
}

TEST_F(HostCallsTest, ACrashCostsOneAnswerAndTheConsoleNamesHowTheHostEnded) {
  HostCalls& host = Host();
  host.Start();
  ASSERT_EQ(host.Call(Of(Function::kCardType)).status, tolvane::READER_PORT_NOT_OPENED);
  Scenario("reader open\ncard tag ntag213\nfield tag\ncrash GetQuorinCardType\n");
  EXPECT_EQ(host.Call(Of(Function::kCardType)).status, tolvane::COMMUNICATION_BREAK);
  ASSERT_EQ(Lines().size(), 1U);
#if defined(_WIN32)
  EXPECT_NE(Lines()[0].find("during GetQuorinCardType (exit code 3)"), std::string::npos)
      << Lines()[0];
#else
  EXPECT_NE(Lines()[0].find("during GetQuorinCardType (signal 6"), std::string::npos) << Lines()[0];
#endif
  Scenario("reader open\ncard tag ntag213\nfield tag\n");
  const LibraryAnswer type = host.Call(Of(Function::kCardType));
  EXPECT_EQ(type.status, tolvane::ZQ_OK);
  EXPECT_EQ(type.out[0], 8);
  EXPECT_EQ(Lines().size(), 1U);
}

TEST_F(HostCallsTest, ALibraryThatCrashesAtEveryLoadIsStartedLessAndLessOften) {
  Scenario("crash load\n");
  HostCalls& host = Host(milliseconds(5000), milliseconds(200));
  host.Start();  // the service starts all the same
  EXPECT_EQ(host.state().kind, HostState::Kind::kRestarting);
  const Clock::time_point until = Clock::now() + milliseconds(2500);
  while (Clock::now() < until) {
    EXPECT_EQ(host.Call(Of(Function::kCardId)).status, tolvane::COMMUNICATION_BREAK);
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Starts at 0, 0.2, 0.6, 1.4 and 2.2 s at the most: the waits double up to 0.8 s.
  std::vector<Clock::time_point> faults;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      EXPECT_NE(line.second.find("before its library had loaded"), std::string::npos)
          << line.second;
      faults.push_back(line.first);
    }
  }
  ASSERT_GE(faults.size(), 4U);
  EXPECT_LE(faults.size(), 5U);
  EXPECT_GE(faults[2] - faults[1], milliseconds(350));
  EXPECT_GE(faults[3] - faults[2], milliseconds(750));
  EXPECT_NE(Lines().back().find("starts again in 1 s at the earliest"), std::string::npos)
      << Lines().back();
}

TEST_F(HostCallsTest, StopEndsAHungCallAtOnce) {
  Scenario("reader open\nhang GetCardIdEx\n");
  HostCalls& host = Host(milliseconds(10'000));
  host.Start();
  std::future<LibraryAnswer> answer =
      std::async(std::launch::async, [&host] { return host.Call(Of(Function::kCardId)); });
  std::this_thread::sleep_for(milliseconds(300));
  const Clock::time_point stop = Clock::now();
  host.Stop();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(Clock::now() - stop, milliseconds(1000));
  EXPECT_EQ(answer.get().status, tolvane::COMMUNICATION_BREAK);
  EXPECT_EQ(host.Call(Of(Function::kCardId)).status, tolvane::COMMUNICATION_BREAK);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(host.state().kind, HostState::Kind::kStopped);
}

}  // namespace
}  // namespace vyk
