// The reader library in the reader host, end to end: the service answers whatever the library
// does (a call of 5 s, a call that never returns, one that crashes the host, a library that
// crashes as it loads), a hung or crashed call costs one reply and a console line, and the
// reader works again by itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_client.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "card tag ntag213 uid=04A10BFF112233\nfield tag\n";
const std::string kBreak = R"("zqStatus":"80","zqMsg":"COMMUNICATION_BREAK")";

ServerOptions Options(const std::string& scenario, const std::string& entries = {}) {
  ServerOptions options;
  options.constants =
      "<constants>\n  <e key=\"SERVER_PORT\">{PORT}</e>\n  <e key=\"RESPONSE_TYPE\">JSON</e>\n"
      "  <e key=\"LISTEN_ADDRESS\">127.0.0.1</e>\n  <e key=\"CARD_POLL_MS\">50</e>\n" +
      entries + "</constants>\n";
  options.scenario = scenario;
  return options;
}

std::string Get(const std::string& target, int port, const std::string& lines = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + lines +
         "\r\n";
}

// How long `request` took to be answered whole.
Clock::duration Timed(const ServerProcess& server, const std::string& request, std::string& reply) {
  const Clock::time_point start = Clock::now();
  reply = server.Exchange(request);
  return Clock::now() - start;
}

// The console lines that say the host ended (or was ended) and starts again.
std::size_t Faults(const std::string& log) {
  std::size_t count = 0;
  for (std::size_t at = log.find("; the host was ended and "); at != std::string::npos;
       at = log.find("; the host was ended and ", at + 1)) {
    ++count;
  }
  return count;
}

// A WebSocket on a plain socket: its handshake, one ping of ours and the service's pong.
class PingingSocket {
 public:
  explicit PingingSocket(int port) : fd_(Connect(port)) {
    const std::string request = Get("/events", port,
                                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~PingingSocket() { close(fd_); }
  PingingSocket(const PingingSocket&) = delete;
  PingingSocket& operator=(const PingingSocket&) = delete;

  // Reads until the first event has come (the stream is open).
  bool Opened() {
    return ReadUntil([this] { return received_.find("\"event\"") != std::string::npos; });
  }
  // Sends a ping and waits for its pong, at most `limit`; how long it took, or nothing.
  std::optional<Clock::duration> Ping(std::chrono::milliseconds limit) {
    received_.clear();
    // FIN + ping, masked, a 4-byte payload, as clients must send it.
    const unsigned char frame[] = {0x89, 0x84, 1, 2, 3, 4, 'p' ^ 1, 'i' ^ 2, 'n' ^ 3, 'g' ^ 4};
    const Clock::time_point start = Clock::now();
    send(fd_, frame, sizeof frame, MSG_NOSIGNAL);
    // The pong: 0x8A, the length 4, "ping".
    const bool ponged = ReadUntil(
        [this] { return received_.find(std::string("\x8A\x04ping", 6)) != std::string::npos; },
        limit);
    if (!ponged) return std::nullopt;
    return Clock::now() - start;
  }

 private:
  template <typename Done>
  bool ReadUntil(Done done, std::chrono::milliseconds limit = 20s) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
      timeval wait{0, 20'000};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char chunk[1024];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) received_.append(chunk, static_cast<std::size_t>(n));
      if (n == 0 || Clock::now() > end) return false;
    }
    return true;
  }

  int fd_;
  std::string received_;
};

// While one command holds the library for 5 s, everything that does not need it answers at
// once: the console page, /access, another site's refusal, a WebSocket's ping.
TEST(ReaderHostTest, ALongCallHoldsUpNothingThatDoesNotNeedTheLibrary) {
  ServerProcess server(Options(std::string("reader open\n") + kTag + "delay ReaderUISignal 5000\n",
                               "  <e key=\"ALLOWED_ORIGINS\">https://a.example</e>\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  PingingSocket socket(server.port());
  ASSERT_TRUE(socket.Opened());
  std::future<std::string> slow = std::async(std::launch::async, [&server] {
    return server.PostForm("vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=1");
  });
  // The call is under way once the simulator has it (it logs a call as it ends: the time it
  // began is what shows the delay; here, the card looks queued behind it are the sign).
  std::this_thread::sleep_for(500ms);
  const std::string port = std::to_string(server.port());
  const std::string console_origin = "Origin: http://127.0.0.1:" + port + "\r\n";
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"the console page", Get("/console", server.port()), "200"},
      {"its view of the reader", Get("/console/reader", server.port(), console_origin), "200"},
      {"/access", Get("/access", server.port(), "Origin: https://a.example\r\n"), "200"},
      {"another site's call",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: https://b.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 23\r\n\r\nvYkFunct=GET_CARD_ID_EX",
       "403"},
      {"/version", Get("/version", server.port()), "200"},
  };
  for (const auto& c : cases) {
    std::string reply;
    const Clock::duration took = Timed(server, c.request, reply);
    EXPECT_EQ(reply.substr(9, 3), c.status) << c.what << ": " << reply;
    EXPECT_LT(took, 50ms) << c.what;
  }
  const std::optional<Clock::duration> pong = socket.Ping(1000ms);
  ASSERT_TRUE(pong.has_value()) << "no pong";
  EXPECT_LT(*pong, 50ms);
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  EXPECT_NE(slow.get().find("\"zqMsg\":\"ZQ_OK\""), std::string::npos);
}

TEST(ReaderHostTest, AHungCallAnswersAtTheDeadlineAndTheReaderWorksAgain) {
  // The reader closed in the scenario: after the restart, only the port opened again by the
  // service lets the card be read.
  ServerProcess server(Options(std::string("reader closed\n") + kTag,
                               "  <e key=\"READER_CALL_TIMEOUT_MS\">1000</e>\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  ASSERT_NE(server.PostForm("vYkFunct=OPEN_PORT").find("ZQ_OK"), std::string::npos);
  EventClient events(server.port());
  ASSERT_TRUE(events.WaitFor("event: card")) << events.received();

  server.SetScenario(std::string("reader closed\n") + kTag + "hang ReaderUISignal\n");
  const Clock::time_point start = Clock::now();
  const std::string reply = server.PostForm("vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=1");
  const Clock::duration took = Clock::now() - start;
  EXPECT_NE(BodyOf(reply).find(kBreak), std::string::npos) << reply;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 5000ms);
  const std::string line = "the reader library's ReaderUISignal did not return within 1000 ms";
  EXPECT_NE(server.StderrWith({line}).find(line), std::string::npos) << server.Stderr();

  server.SetScenario(std::string("reader closed\n") + kTag);
  EXPECT_EQ(Outcome(server.PostForm("vYkFunct=GET_CARD_ID_EX")), "ZQ_OK 04A10BFF112233");
  // The stream goes on: a card taken away is seen.
  server.SetField("none");
  EXPECT_TRUE(events.WaitFor("event: removed")) << events.received();
  EXPECT_EQ(Faults(server.Stderr()), 1U) << server.Stderr();
}

TEST(ReaderHostTest, ACrashCostsOneReplyAndTheConsoleSaysHowTheHostEnded) {
  ServerProcess server(Options(std::string("reader open\n") + kTag + "crash GetQuorinCardType\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_NE(BodyOf(server.PostForm("vYkFunct=GET_QUORIN_CARD_TYPE")).find(kBreak),
            std::string::npos);
  const std::string line = "the reader host ended during GetQuorinCardType (";
  const std::string log = server.StderrWith({line});
  EXPECT_TRUE(std::regex_search(
      log, std::regex("ended during GetQuorinCardType \\((signal 6|exit code 3)")))
      << log;
  server.SetScenario(std::string("reader open\n") + kTag);
  EXPECT_EQ(Outcome(server.PostForm("vYkFunct=GET_QUORIN_CARD_TYPE")), "ZQ_OK 8");
  EXPECT_EQ(Faults(server.Stderr()), 1U) << server.Stderr();
}

TEST(ReaderHostTest, ALibraryThatCrashesAtEveryLoadIsStartedLessAndLessOften) {
  ServerProcess server(Options("crash load\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const Clock::time_point until = Clock::now() + 3500ms;
  while (Clock::now() < until) {
    EXPECT_NE(BodyOf(server.PostForm("vYkFunct=GET_CARD_ID_EX")).find(kBreak), std::string::npos);
    std::this_thread::sleep_for(50ms);
  }
  // Starts at 0, 1 and 3 s: the next one waits until 7 s.
  const std::string log = server.StderrWith({"starts again in 4 s"});
  EXPECT_EQ(Faults(log), 3U) << log;
  EXPECT_NE(log.find("the reader host ended before its library had loaded"), std::string::npos);
  const std::string state = BodyOf(
      server.Exchange(Get("/console/reader", server.port(),
                          "Origin: http://127.0.0.1:" + std::to_string(server.port()) + "\r\n")));
  EXPECT_NE(state.find("\"state\":\"restarting\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"faults\":3"), std::string::npos) << state;
}

TEST(ReaderHostTest, CtrlCDuringAHungCallStopsWithinASecond) {
  ServerProcess server(Options(std::string("reader open\n") + kTag + "hang GetCardIdEx\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::future<std::string> held = std::async(
      std::launch::async, [&server] { return server.PostForm("vYkFunct=GET_CARD_ID_EX"); });
  std::this_thread::sleep_for(500ms);
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(server.Interrupt(), 0);
  EXPECT_LT(Clock::now() - stop, 1s);
  EXPECT_EQ(server.Stdout(), "SERVER START\n\nServer stopped\nProgram close \n");
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_NE(BodyOf(held.get()).find(kBreak), std::string::npos);
}

TEST(ReaderHostTest, AFullQueueAnswers503WithAConsoleLine) {
  // One call holds the reader thread for 2 s while 40 more commands come.
  ServerProcess server(Options(std::string("reader open\n") + kTag + "hang GetQuorinCardType\n",
                               "  <e key=\"READER_CALL_TIMEOUT_MS\">2000</e>\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::future<std::string> held = std::async(
      std::launch::async, [&server] { return server.PostForm("vYkFunct=GET_QUORIN_CARD_TYPE"); });
  std::this_thread::sleep_for(300ms);
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 40; ++i) {
    replies.push_back(std::async(std::launch::async, [&server] {
      return server.PostForm("vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=1");
    }));
  }
  int ok = 0;
  int busy = 0;
  for (auto& reply : replies) {
    const std::string text = reply.get();
    if (text.find("\"zqMsg\":\"ZQ_OK\"") != std::string::npos) ++ok;
    if (text.rfind("HTTP/1.0 503", 0) == 0) ++busy;
  }
  EXPECT_EQ(ok, 32);  // the queue's capacity, run once the held call has given up
  EXPECT_EQ(busy, 8);
  EXPECT_NE(BodyOf(held.get()).find(kBreak), std::string::npos);
  const std::string line = "answered 503: READER_UI_SIGNAL: the reader has 32 commands waiting";
  EXPECT_NE(server.StderrWith({line}).find(line), std::string::npos) << server.Stderr();
}

}  // namespace
}  // namespace vyk::test
