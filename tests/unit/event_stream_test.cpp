// The event streams without a server: a socket pair (or a loopback TCP connection) stands in for
// each client, a scripted watcher for the reader, and Tick is given the time, so that the
// keep-alive, the poll rhythm and the drop of a stalled client show in milliseconds.
#include "service/http/event_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace vyk {
namespace {

using namespace std::chrono_literals;
using Clock = EventStreams::Clock;

class ScriptedEvents final : public CardEvents {
 public:
  std::string Look() override {
    ++looks;
    std::string next;
    if (!script.empty()) {
      next = script.front();
      script.pop_front();
    }
    if (!next.empty()) present = next;
    return next;
  }
  std::string Present() const override { return present; }
  void Forget() override { ++forgets; }

  std::deque<std::string> script;  // what each look returns; "" for no change
  std::string present;
  int looks = 0;
  int forgets = 0;
};

class LineConsole final : public Console {
 public:
  void Out(std::string_view line) override { lines.emplace_back(line); }
  void Err(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// One client: the far end of a socket pair.
struct Client {
  Client() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    server_end = ends[0];
    client_end = ends[1];
  }
  ~Client() { close(client_end); }
  std::string Read() const {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = recv(client_end, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }
  int server_end;  // handed to the streams, which close it
  int client_end;
};

constexpr const char* kCard = "event: card\ndata: {\"uid\":\"04\"}\n\n";
constexpr const char* kRemoved = "event: removed\ndata: {}\n\n";

class EventStreamsTest : public ::testing::Test {
 protected:
  EventStreamsTest() {
    limits_.poll_interval = 50ms;
    limits_.keep_alive = 1000ms;
    limits_.keep_alive_size = 256;  // what a socket pair takes in one send
    streams_.SetSource(events_);
  }
  StreamLimits limits_;
  ScriptedEvents events_;
  LineConsole console_;
  EventStreams streams_{limits_, console_};
};

TEST_F(EventStreamsTest, FirstEventsChangesAndKeepAlive) {
  events_.script = {kCard};
  Client first;
  const Clock::time_point start = Clock::now();
  streams_.Open(first.server_end, "HEADER\r\n\r\n", "a");
  EXPECT_EQ(first.Read(), std::string("HEADER\r\n\r\n") + kCard);
  EXPECT_EQ(events_.looks, 1);

  // A second stream looks once (a command may have changed the reader since the last look): no
  // change, so it gets the present state, and the first one nothing.
  Client second;
  streams_.Open(second.server_end, "H\r\n\r\n", "b");
  EXPECT_EQ(second.Read(), std::string("H\r\n\r\n") + kCard);
  EXPECT_EQ(first.Read(), "");
  EXPECT_EQ(events_.looks, 2);

  // Nothing is due before the interval; then one look for both streams.
  streams_.Tick(start + 10ms);
  EXPECT_EQ(events_.looks, 2);
  events_.script = {"", kRemoved};
  streams_.Tick(start + 60ms);
  EXPECT_EQ(events_.looks, 3);
  EXPECT_EQ(first.Read(), "");
  streams_.Tick(start + 110ms);
  EXPECT_EQ(events_.looks, 4);
  EXPECT_EQ(first.Read(), kRemoved);
  EXPECT_EQ(second.Read(), kRemoved);

  // A change found by a stream's open: its first event, and news for the others.
  events_.script = {kCard};
  Client third;
  streams_.Open(third.server_end, "H\r\n\r\n", "c");
  EXPECT_EQ(third.Read(), std::string("H\r\n\r\n") + kCard);
  EXPECT_EQ(first.Read(), kCard);
  EXPECT_EQ(second.Read(), kCard);
  EXPECT_EQ(events_.looks, 5);

  // A second after the first stream opened, every stream gets a comment, events or not.
  EXPECT_LE(streams_.TimeToNext(start + 110ms, 10s), 50ms);
  streams_.Tick(start + 1100ms);
  const std::string comment = EventStreams::KeepAliveComment(limits_.keep_alive_size);
  EXPECT_EQ(first.Read(), comment);
  EXPECT_EQ(second.Read(), comment);
  EXPECT_EQ(third.Read(), comment);
  streams_.Tick(start + 1500ms);
  EXPECT_EQ(first.Read(), "") << "the next comment a second after the last";
}

// The padding must not show: a parser that ends lines at CR, LF or CRLF (as EventSource does)
// sees only comment lines, one that splits at LF alone sees a single comment line, and a terminal
// shows ": keep-alive" once the CRs have brought the cursor back.
TEST(KeepAliveCommentTest, PaddingIsCommentLinesEndedByLoneCarriageReturns) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{24 * 1024}}) {
    const std::string comment = EventStreams::KeepAliveComment(size);
    EXPECT_GE(comment.size(), size);
    EXPECT_LT(comment.size(), size + 64);
    ASSERT_GE(comment.size(), 14u);
    EXPECT_EQ(comment.substr(comment.size() - 14), ": keep-alive\n\n");
    EXPECT_EQ(comment.find('\n'), comment.size() - 2) << "one LF-ended line, then the blank one";
    EXPECT_EQ(comment.find("\r\n"), std::string::npos);
    std::size_t line = 0;
    for (std::size_t end = 0; (end = comment.find_first_of("\r\n", line)) != std::string::npos;
         line = end + 1) {
      if (end == comment.size() - 1) break;  // the blank line that ends the comment
      ASSERT_EQ(comment[line], ':') << "line at " << line << " of " << size;
      EXPECT_LE(end - line, 40u) << "narrower than a terminal";
    }
  }
}

TEST_F(EventStreamsTest, GoneClientNoticedAtTheLookAndWatcherForgetsWithTheLast) {
  events_.script = {kCard};
  const Clock::time_point start = Clock::now();
  {
    Client gone;
    streams_.Open(gone.server_end, "H\r\n\r\n", "a");
  }
  EXPECT_EQ(streams_.size(), 1u);
  const int forgets = events_.forgets;
  streams_.Tick(start + 60ms);
  EXPECT_TRUE(streams_.empty());
  EXPECT_EQ(events_.forgets, forgets + 1);
  EXPECT_EQ(events_.looks, 1) << "no look once no stream is left";
}

TEST_F(EventStreamsTest, StalledClientDroppedOthersServed) {
  limits_.max_unsent = 1024;
  events_.script = {kCard};
  Client stalled;
  Client reading;
  streams_.Open(stalled.server_end, "H\r\n\r\n", "stalled");
  streams_.Open(reading.server_end, "H\r\n\r\n", "reading");
  reading.Read();
  Clock::time_point now = Clock::now();
  const std::string big =
      "event: status\ndata: {\"zqStatus\":\"" + std::string(200, '1') + "\"}\n\n";
  for (int i = 0; i < 20000 && streams_.size() == 2; ++i) {
    events_.script = {big};
    now += 50ms;
    streams_.Tick(now);
    reading.Read();
  }
  ASSERT_EQ(streams_.size(), 1u);
  ASSERT_FALSE(console_.lines.empty());
  EXPECT_NE(console_.lines.back().find("stalled dropped event stream: its client stopped reading"),
            std::string::npos)
      << console_.lines.back();
  events_.script = {kRemoved};
  streams_.Tick(now + 50ms);
  EXPECT_EQ(reading.Read(), kRemoved);
}

// A TCP client on loopback, with the kernel's default buffers: those are what a client that stops
// reading hides behind.
struct TcpClient {
  TcpClient() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    client_end = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client_end, reinterpret_cast<sockaddr*>(&address), size), 0);
    server_end = accept(listener, nullptr, nullptr);
    close(listener);
    fcntl(server_end, F_SETFL, fcntl(server_end, F_GETFL) | O_NONBLOCK);
  }
  ~TcpClient() { close(client_end); }
  std::size_t Drain() const {
    std::size_t total = 0;
    char chunk[16384];
    ssize_t n = 0;
    while ((n = recv(client_end, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
      total += static_cast<std::size_t>(n);
    }
    return total;
  }
  int server_end;
  int client_end;
};

// With the shipped limits and nothing but keep-alives on the stream, a client that never reads
// frees its slot within a minute, and one that reads is never taken for it.
TEST(EventStreamsStallTest, QuietClientThatStopsReadingGoesWithinAMinute) {
  const StreamLimits limits;
  ScriptedEvents events;
  LineConsole console;
  EventStreams streams(limits, console);
  streams.SetSource(events);
  TcpClient stalled;
  TcpClient reading;
  const Clock::time_point start = Clock::now();
  streams.Open(stalled.server_end, "H\r\n\r\n", "stalled");
  streams.Open(reading.server_end, "H\r\n\r\n", "reading");
  std::size_t read = 0;
  Clock::time_point dropped{};
  for (Clock::time_point now = start; now < start + 180s; now += limits.poll_interval) {
    streams.Tick(now);
    std::this_thread::sleep_for(100us);  // loopback delivery and acknowledgement
    read += reading.Drain();
    if (dropped == Clock::time_point{} && streams.size() == 1) dropped = now;
  }
  ASSERT_NE(dropped, Clock::time_point{}) << "the stalled client kept its slot for 3 minutes";
  EXPECT_LE(dropped - start, 60s);
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0].rfind("stalled dropped event stream: its client stopped reading", 0),
            0u)
      << console.lines[0];
  EXPECT_EQ(streams.size(), 1u) << "the reading client stays";
  EXPECT_GE(read, 30 * limits.keep_alive_size)
      << "a comment every " << limits.keep_alive.count() << " ms";
}

TEST_F(EventStreamsTest, CloseAllEndsEveryStream) {
  events_.script = {kCard};
  Client one;
  Client two;
  streams_.Open(one.server_end, "H\r\n\r\n", "a");
  streams_.Open(two.server_end, "H\r\n\r\n", "b");
  streams_.CloseAll();
  EXPECT_TRUE(streams_.empty());
  for (const Client* client : {&one, &two}) {
    EXPECT_EQ(client->Read(), std::string("H\r\n\r\n") + kCard);
    char byte = 0;
    EXPECT_EQ(recv(client->client_end, &byte, 1, MSG_DONTWAIT), 0) << "closed, not reset";
  }
}

}  // namespace
}  // namespace vyk
