// GET /events end to end as server-sent events (curl -N, EventSource): the stream, the one
// watcher behind all streams, and what the streams may not do to the rest of the service.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_client.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Constants(const std::string& response_type, int poll_ms) {
  return "<constants>\n"
         "  <entry key=\"SERVER_PORT\">{PORT}</entry>\n"
         "  <entry key=\"RESPONSE_TYPE\">" +
         response_type +
         "</entry>\n"
         "  <entry key=\"CARD_POLL_MS\">" +
         std::to_string(poll_ms) +
         "</entry>\n"
         "</constants>\n";
}

constexpr const char* kTwoCards =
    "reader open\ncard tag ntag213 uid=04A10BFF112233\ncard card classic1k uid=B5614E90\n"
    "field tag\n";

ServerOptions Options(const std::string& response_type, int poll_ms, const std::string& scenario) {
  ServerOptions options;
  options.constants = Constants(response_type, poll_ms);
  options.scenario = scenario;
  return options;
}

std::size_t CountCalls(const std::vector<std::string>& log, const std::string& function) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
    return l.rfind(function + " ", 0) == 0;
  }));
}

// The swap script a person runs with scripts/sim-card.sh, and the port closed and opened by
// another page meanwhile. The data is JSON whatever RESPONSE_TYPE says.
TEST(EventsTest, SwapScriptGivesTheEventSequence) {
  ServerProcess server(Options("RAW", 20, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClient stream(server.port());
  const std::string head = stream.Head();
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\nServer: ", 0), 0u) << head;
  for (const char* line :
       {"\r\nDate: ", "\r\nContent-Type: text/event-stream\r\n", "\r\nCache-Control: no-cache\r\n",
        "\r\nAccess-Control-Allow-Origin: *\r\n"}) {
    EXPECT_NE(head.find(line), std::string::npos) << line << " missing in\n" << head;
  }
  // The first event tells what is there now.
  EXPECT_EQ(stream.Next(), R"(card {"uid":"04A10BFF112233","type":8})");

  server.SetField("none");
  EXPECT_EQ(stream.Next(), "removed {}");
  // A stream opened now starts with the empty field.
  EventClient late(server.port());
  EXPECT_EQ(late.Next(), "removed {}");

  server.SetField("card");
  EXPECT_EQ(stream.Next(), R"(card {"uid":"B5614E90","type":32})");
  EXPECT_EQ(late.Next(), R"(card {"uid":"B5614E90","type":32})");

  // Commands go on while streams are open; the watcher never opens or closes the port itself.
  EXPECT_EQ(BodyOf(server.PostForm("vYkFunct=CLOSE_PORT")),
            "ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=CLOSE_PORT,DATA=");
  EXPECT_EQ(stream.Next(), R"(status {"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"})");
  std::this_thread::sleep_for(100ms);  // several looks: the same status is told once
  EXPECT_EQ(BodyOf(server.PostForm("vYkFunct=OPEN_PORT")),
            "ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=OPEN_PORT,DATA=");
  EXPECT_EQ(stream.Next(), R"(card {"uid":"B5614E90","type":32})");

  // The same card staying in the field is no news.
  EXPECT_EQ(stream.Next(300ms), "");
  for (const std::string& line : server.SimLog()) {
    EXPECT_TRUE(line.rfind("ReaderOpen ", 0) != 0 || line == "ReaderOpen -> 0") << line;
  }
  EXPECT_EQ(CountCalls(server.SimLog(), "ReaderOpen"), 1u);
  EXPECT_EQ(CountCalls(server.SimLog(), "ReaderClose"), 1u);

  // Every other GET keeps its empty answer.
  EXPECT_EQ(server.Exchange("GET /other HTTP/1.0\r\n\r\n"), "");
  EXPECT_EQ(server.Exchange("GET /eventsx HTTP/1.0\r\n\r\n"), "");
}

// A card taken away and another put down between two looks: the field is never seen empty, and
// the UID alone tells the cards apart.
TEST(EventsTest, CardSwappedStraightForAnotherIsANewCard) {
  ServerProcess server(Options("JSON", 20, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClient stream(server.port());
  EXPECT_EQ(stream.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
  server.SetField("card");
  EXPECT_EQ(stream.Next(), R"(card {"uid":"B5614E90","type":32})");
  server.SetField("tag");
  EXPECT_EQ(stream.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
}

// A stream opened right after a command starts from what the reader says after it, not from
// the watcher's last look: the looks are far apart here, so only the open can have looked.
TEST(EventsTest, NewStreamStartsFromTheLastCommand) {
  ServerProcess server(Options("JSON", 60000, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClient first(server.port());
  EXPECT_EQ(first.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
  const std::string closed = R"(status {"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"})";
  const std::string card = R"(card {"uid":"04A10BFF112233","type":8})";
  const struct {
    const char* command;
    const std::string& first_event;
  } cases[] = {{"CLOSE_PORT", closed}, {"OPEN_PORT", card}, {"CLOSE_PORT", closed}};
  for (const auto& step : cases) {
    EXPECT_NE(BodyOf(server.PostForm(std::string("vYkFunct=") + step.command)).find("ZQ_OK"),
              std::string::npos);
    EventClient late(server.port());
    EXPECT_EQ(late.Next(), step.first_event) << "after " << step.command;
    // The stream that was already open hears of the change at the same time.
    EXPECT_EQ(first.Next(1s), step.first_event) << "after " << step.command;
  }
}

// Streams go on while other connections wait for their requests.
TEST(EventsTest, StreamsGoOnWhileConnectionsWait) {
  ServerProcess server(Options("JSON", 20, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClientOptions trickled;
  trickled.trickle = true;
  EventClient slow(server.port(), trickled);
  EXPECT_EQ(slow.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
  const int idle = Connect(server.port());
  ASSERT_GE(idle, 0);
  const std::string part = "POST / HTTP/1.0\r\n";
  ASSERT_EQ(send(idle, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  std::this_thread::sleep_for(100ms);
  EventClient direct(server.port());
  EXPECT_EQ(direct.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
  server.SetField("none");
  EXPECT_EQ(slow.Next(), "removed {}");
  EXPECT_EQ(direct.Next(), "removed {}");
  close(idle);
  std::this_thread::sleep_for(100ms);
  server.SetField("card");
  EXPECT_EQ(slow.Next(), R"(card {"uid":"B5614E90","type":32})");
}

TEST(EventsTest, CardTypeLeftOutWhenItsCallFails) {
  ServerProcess server(Options("JSON", 20,
                               "reader open\ncard tag ntag213 uid=04A10BFF112233\nfield tag\n"
                               "force GetQuorinCardType status=1\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClient stream(server.port());
  EXPECT_EQ(stream.Next(), R"(card {"uid":"04A10BFF112233"})");
}

TEST(EventsTest, LibraryCalledOnlyWhileAStreamIsOpen) {
  ServerProcess server(Options("JSON", 50, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server.SimLog().empty());
  {
    EventClient first(server.port());
    EventClient second(server.port());
    ASSERT_NE(first.Next(), "");
    ASSERT_NE(second.Next(), "");
    server.ClearSimLog();
    std::this_thread::sleep_for(1000ms);
    // One watcher for both streams: one look every 50 ms, not two.
    const std::vector<std::string> log = server.SimLog();
    const std::size_t looks = CountCalls(log, "GetCardIdEx");
    // 20 on time; fewer where the server runs slowly (an emulator), never more.
    EXPECT_GE(looks, 8u);
    EXPECT_LE(looks, 22u);
    EXPECT_EQ(looks, log.size()) << "only GetCardIdEx while the card stays";
  }
  // The streams' end is noticed at the next look; from then on the reader is left alone.
  std::this_thread::sleep_for(500ms);
  server.ClearSimLog();
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(server.SimLog().empty());
}

TEST(EventsTest, SeventeenthStreamRefused) {
  ServerProcess server(Options("JSON", 250, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::unique_ptr<EventClient>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<EventClient>(server.port()));
    ASSERT_EQ(streams.back()->Next(), R"(card {"uid":"04A10BFF112233","type":8})") << i;
  }
  EventClient refused(server.port());
  EXPECT_EQ(refused.Head().rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << refused.Head();
  EXPECT_TRUE(refused.EndsCleanly());
  // Streams are not waiting connections: requests are answered as usual.
  EXPECT_EQ(BodyOf(server.PostForm("vYkFunct=GET_CARD_ID_EX")).substr(0, 32),
            R"({"zqStatus":"0","zqMsg":"ZQ_OK",)");
  // One stream fewer makes room for the next.
  streams.pop_back();
  std::this_thread::sleep_for(400ms);
  EventClient next(server.port());
  EXPECT_EQ(next.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
}

// A client that stops reading is dropped; the others go on getting their events.
TEST(EventsTest, NonReadingClientDropped) {
  std::string statuses = "1";
  for (int i = 0; i < 1500; ++i) statuses += i % 2 == 0 ? ",85" : ",1";
  ServerProcess server(Options("JSON", 20,
                               "reader open\ncard tag ntag213 uid=04A10BFF112233\nfield tag\n"
                               "force GetCardIdEx status=" +
                                   statuses + "\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClientOptions small_window;
  small_window.receive_buffer = 1024;
  EventClient stalled(server.port(), small_window);
  ASSERT_TRUE(stalled.connected());
  EventClient reading(server.port());
  ASSERT_NE(reading.Next(), "");
  const auto give_up = Clock::now() + 25s;
  int events = 0;
  std::string log;
  while (Clock::now() < give_up) {
    if (!reading.Next(1s).empty()) ++events;
    log = server.Stderr();
    if (log.find("event stream closed: its client stopped reading") != std::string::npos) break;
  }
  EXPECT_NE(log.find("event stream closed: its client stopped reading"), std::string::npos) << log;
  // The reader kept getting events all along, and still does.
  EXPECT_GT(events, 20);
  EXPECT_NE(reading.Next(), "");
}

// A quiet stream gets a plain comment after 15 s of silence, so that nothing between gives up on
// it; nothing before.
TEST(EventsTest, QuietStreamGetsAKeepAliveComment) {
  ServerProcess server(Options("JSON", 250, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EventClient stream(server.port());
  ASSERT_EQ(stream.Next(), R"(card {"uid":"04A10BFF112233","type":8})");
  const auto opened = Clock::now();
  EXPECT_EQ(stream.Next(14s), "");
  EXPECT_EQ(stream.comments(), 0);
  EXPECT_EQ(stream.received(), "");
  // The comment alone, then the next event as usual.
  std::this_thread::sleep_for(opened + 16s - Clock::now());
  server.SetField("none");
  EXPECT_EQ(stream.Next(), "removed {}");
  EXPECT_EQ(stream.comments(), 1);
}

TEST(EventsTest, CtrlCEndsOpenStreams) {
  ServerProcess server(Options("JSON", 250, kTwoCards));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::unique_ptr<EventClient>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<EventClient>(server.port()));
    ASSERT_NE(streams.back()->Next(), "");
  }
  EXPECT_EQ(server.Interrupt(), 0);
  for (const auto& stream : streams) EXPECT_TRUE(stream->EndsCleanly());
  EXPECT_NE(server.Stdout().find("Server stopped"), std::string::npos) << server.Stdout();
}

}  // namespace
}  // namespace vyk::test
