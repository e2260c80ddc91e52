// Hostile clients against the real server on loopback: crowds of idle connections, trickles,
// oversized and malformed requests, resets and clients that never read. After each, the service
// must answer as usual and be back to its idle descriptors and about its idle memory.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client.h"
#include "process_stats.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kOpenPortReply =
    R"({"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"OPEN_PORT","data":""})";

// What the service may keep of the memory that a hostile case made it use.
constexpr long kMemoryBoundKiB = 1024;

std::string UrlEncodedPost(const std::string& body, const std::string& length) {
  return "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded"
         "\r\nContent-Length: " +
         length + "\r\n\r\n" + body;
}

std::string UrlEncodedPost(const std::string& body) {
  return UrlEncodedPost(body, std::to_string(body.size()));
}

// A multipart form whose closing boundary line never comes.
std::string UnclosedMultipart(std::size_t filler) {
  return "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=xyz\r\n\r\n"
         "--xyz\r\nContent-Disposition: form-data; name=\"vYkFunct\"\r\n\r\nOPEN_PORT\r\n"
         "--xyz\r\nContent-Disposition: form-data; name=\"pad\"\r\n\r\n" +
         std::string(filler, 'p');
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    // Warm up the allocator, the date texts and the library lookups before measuring.
    for (int i = 0; i < 20; ++i) ExpectAnswered();
    idle_descriptors_ = OpenDescriptors(server_.pid());
    idle_resident_ = ResidentKiB(server_.pid());
  }

  void TearDown() override {
    // Under the sanitizers this is also where leaks show: LeakSanitizer fails the exit.
    EXPECT_EQ(server_.Interrupt(), 0) << server_.Stderr().substr(0, 4000);
  }

  void ExpectAnswered() {
    const auto start = Clock::now();
    EXPECT_EQ(BodyOf(server_.PostForm("vYkFunct=OPEN_PORT")), kOpenPortReply);
    EXPECT_LT(Clock::now() - start, 1s);
  }

  bool BackToIdleDescriptors() {
    return WaitFor([&] { return OpenDescriptors(server_.pid()) == idle_descriptors_; }, 3s);
  }

  void ExpectRecovered() {
    EXPECT_TRUE(BackToIdleDescriptors())
        << OpenDescriptors(server_.pid()) << " open, " << idle_descriptors_ << " when idle";
    ExpectAnswered();
    EXPECT_TRUE(BackToIdleDescriptors());
    if (!kSanitized) {
      EXPECT_LT(ResidentKiB(server_.pid()) - idle_resident_, kMemoryBoundKiB)
          << "idle: " << idle_resident_ << " KiB";
    }
  }

  int port() const { return server_.port(); }

  ServerProcess server_;
  int idle_descriptors_ = 0;
  long idle_resident_ = 0;
};

TEST_F(HostileTest, TwoHundredIdleConnectionsHoldUpNobody) {
  // Each has begun its request line and stops there. (A connection that has sent nothing at all
  // is not even handed to the server for its first second; the next test has those.)
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
    ASSERT_TRUE(idle.back()->Send("P")) << i;
    // A burst faster than the server accepts could overflow the kernel's queue, and the client
    // would then wait a second for its next try: a steady pace keeps the test short.
    std::this_thread::sleep_for(2ms);
  }
  ExpectAnswered();
  // At most 64 are kept: the longest waiting were let go, the newest still wait.
  EXPECT_LE(OpenDescriptors(server_.pid()), idle_descriptors_ + 64);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(idle[i]->AwaitClose(1s).closed) << i;
  for (int i = 150; i < 200; ++i) EXPECT_FALSE(idle[i]->AwaitClose(1ms).closed) << i;
  idle.clear();
  ExpectRecovered();
}

TEST_F(HostileTest, SilentConnectionsHoldUpNobody) {
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
    std::this_thread::sleep_for(2ms);
  }
  ExpectAnswered();
  // Taken within a second or so after all, and then given the usual deadline.
  std::this_thread::sleep_for(2s);
  ExpectAnswered();
  EXPECT_GT(OpenDescriptors(server_.pid()), idle_descriptors_);
  EXPECT_LE(OpenDescriptors(server_.pid()), idle_descriptors_ + 20);
  silent.clear();
  ExpectRecovered();
}

// The slow cases share the deadline's ten seconds: they run side by side while the service keeps
// answering others.
TEST_F(HostileTest, SlowClientsAreDroppedAtTheDeadlineWhileOthersAreServed) {
  const struct {
    const char* why;
    std::string opening;
    std::string trickle;  // one byte per 100 ms
    const char* reason;
  } cases[] = {
      {"a header trickled byte by byte", "POST / HTTP/1.1\r\n", "X-Slow: " + std::string(400, 's'),
       "no complete request header in time"},
      {"a body far shorter than its Content-Length", UrlEncodedPost("vYkFunct=OPEN_PORT", "100000"),
       "", "no complete request body in time"},
      {"a multipart body without its closing boundary", UnclosedMultipart(100), "",
       "no complete request body in time"},
  };
  std::vector<Client::Ending> endings(std::size(cases));
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    clients.emplace_back([&, i] {
      Client client(port());
      client.Send(cases[i].opening);
      endings[i] = client.AwaitClose(15s, cases[i].trickle);
    });
  }
  while (Clock::now() - start < 9s) {
    ExpectAnswered();
    std::this_thread::sleep_for(250ms);
  }
  for (std::thread& client : clients) client.join();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(endings[i].closed) << cases[i].why;
    EXPECT_EQ(endings[i].received, "") << cases[i].why;
    EXPECT_GE(endings[i].after, 9500ms) << cases[i].why;
    EXPECT_LE(endings[i].after, 12s) << cases[i].why;
    EXPECT_NE(server_.StderrWith({cases[i].reason}).find(cases[i].reason), std::string::npos)
        << cases[i].why;
  }
  ExpectRecovered();
}

TEST_F(HostileTest, OversizedAndMalformedRequestsAreSettledAtOnce) {
  const std::string big(17 * 1024, 'a');
  const auto fields = [](std::size_t size) {
    std::string header = "POST / HTTP/1.0\r\n";
    while (header.size() < size) header += "X-Field: value\r\n";
    return header + "\r\n";
  };
  const struct {
    const char* why;
    std::string request;
    bool close_after_sending;
    const char* reply_start;      // "" for no reply at all
    std::size_t pause_after = 0;  // bytes sent before a pause, so that the rest comes later
  } cases[] = {
      {"a request line over the header cap", "GET /" + big + " HTTP/1.0\r\n\r\n", false,
       "HTTP/1.0 431 "},
      {"a field over the header cap", "POST / HTTP/1.0\r\nX-Big: " + big + "\r\n\r\n", false,
       "HTTP/1.0 431 "},
      {"many fields over the header cap", fields(17 * 1024), false, "HTTP/1.0 431 "},
      // The server has taken most fields by then: the cap must count them too.
      {"fields just over the header cap, ending in a later read", fields(16 * 1024 + 200), false,
       "HTTP/1.0 431 ", 12000},
      {"a Content-Length far above the body cap",
       UrlEncodedPost("vYkFunct=OPEN_PORT", "1099511627776"), false, ""},
      {"a Content-Length one byte above the body cap",
       UrlEncodedPost("vYkFunct=OPEN_PORT", std::to_string(1024 * 1024 + 1)), false, ""},
      {"a body shorter than its Content-Length, then the client closes",
       UrlEncodedPost("vYkFunct=OPEN_PORT", "5000"), true, ""},
      {"a multipart body without its closing boundary, then the client closes",
       UnclosedMultipart(100), true, ""},
      {"a multipart body over the body cap", UnclosedMultipart(1024 * 1024 + 10), false, ""},
  };
  for (const auto& c : cases) {
    Client client(port());
    ASSERT_TRUE(client.connected());
    const std::string_view request(c.request);
    if (c.pause_after != 0) {
      client.Send(request.substr(0, c.pause_after));
      std::this_thread::sleep_for(100ms);
    }
    client.Send(request.substr(c.pause_after));  // the server may reset it before the end
    if (c.close_after_sending) client.ShutdownWrite();
    const Client::Ending ending = client.AwaitClose(5s);
    EXPECT_TRUE(ending.closed) << c.why;
    EXPECT_LT(ending.after, 2s) << c.why;
    EXPECT_EQ(ending.received.substr(0, std::string(c.reply_start).size()), c.reply_start) << c.why;
    if (*c.reply_start == '\0') {
      EXPECT_EQ(ending.received, "") << c.why;
    }
  }

  // The access line of a 431 quotes the request line, even when the parser took it long before.
  const std::string line = "\"POST / HTTP/1.0\" 431 -";
  EXPECT_NE(server_.StderrWith({line}).find(line), std::string::npos);

  std::mt19937 random(20240611);
  for (int i = 0; i < 40; ++i) {
    std::string noise(std::uniform_int_distribution<std::size_t>(1, 3000)(random), '\0');
    for (char& c : noise) c = static_cast<char>(random());
    if (i % 2 == 0) noise = "POST / HTTP/1.1\r\n" + noise;  // past the request line, sometimes
    Client client(port());
    client.Send(noise);
    client.ShutdownWrite();
    const Client::Ending ending = client.AwaitClose(5s);
    EXPECT_TRUE(ending.closed) << i;
    EXPECT_LT(ending.after, 2s) << i;
    if (!ending.received.empty()) {
      EXPECT_EQ(ending.received.rfind("HTTP/1.0 ", 0), 0u) << i;
    }
  }
  ExpectRecovered();
}

TEST_F(HostileTest, ClientsThatResetOrNeverReadCostNothing) {
  // Resets at every point of the reply: before it, inside it, and while the command still runs
  // (the tag access write takes a quarter second).
  const std::string access = UrlEncodedPost(
      "vYkFunct=WRITE_CARD_ACCESS&key1=255&key2=255&key3=255&key4=255&key5=0&key6=0&authMode=96&"
      "protection=0&protection_address=4");
  for (int i = 0; i < 40; ++i) {
    Client client(port());
    const bool slow = i % 10 == 0;
    client.Send(slow ? access : UrlEncodedPost("vYkFunct=GET_CARD_ID_EX"));
    if (slow) {
      std::this_thread::sleep_for(50ms);
    } else if (i % 3 != 0) {
      client.Receive(static_cast<std::size_t>(i % 20), 1s);
    }
    client.Reset();
  }

  // Clients that send whole requests, one with a body at the cap, and then never read nor
  // close: the server sends, waits a moment for them, and lets go.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(std::make_unique<Client>(port()));
    const std::string body =
        "vYkFunct=OPEN_PORT&pad=" + std::string(i == 0 ? 1024 * 1024 - 23 : 10, 'p');
    ASSERT_TRUE(silent.back()->Send(UrlEncodedPost(body)));
  }
  EXPECT_TRUE(BackToIdleDescriptors()) << "while the silent clients still hold their sockets";
  for (const auto& client : silent) {
    // The reply waited for them whole.
    EXPECT_EQ(BodyOf(client->AwaitClose(1s).received), kOpenPortReply);
  }
  silent.clear();
  ExpectRecovered();
}

}  // namespace
}  // namespace vyk::test
