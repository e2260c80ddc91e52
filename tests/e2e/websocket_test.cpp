// GET /events as a WebSocket, end to end: the handshake and who is refused it, the events in
// order, the pings, the close from either side, and a site's streams (WebSocket and server-sent)
// following the person's decisions on the console.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_client.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTwoCards =
    "reader open\ncard tag ntag213 uid=04A10BFF112233\ncard card classic1k uid=B5614E90\n"
    "field tag\n";
constexpr const char* kTag = R"(card {"uid":"04A10BFF112233","type":8})";

ServerOptions Options(const std::string& entries, const std::string& scenario = kTwoCards) {
  ServerOptions options;
  options.constants =
      "<constants>\n  <entry key=\"SERVER_PORT\">{PORT}</entry>\n"
      "  <entry key=\"RESPONSE_TYPE\">JSON</entry>\n  <entry key=\"CARD_POLL_MS\">50</entry>\n" +
      entries + "</constants>\n";
  options.scenario = scenario;
  return options;
}

// A WebSocket client as a page has one: Beast's, reading on a thread of its own, which also
// answers the service's pings.
class WsClient {
 public:
  explicit WsClient(int port, const std::string& origin = {}) : socket_(io_) {
    boost::system::error_code error;
    socket_.next_layer().connect(
        {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, error);
    if (error) return;
    socket_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(beast::http::field::origin, origin);
    }));
    socket_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/events", error);
    if (error) return;
    open_ = true;
    reader_ = std::thread([this] { ReadAll(); });
  }
  ~WsClient() {
    boost::system::error_code ignored;
    socket_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    if (reader_.joinable()) reader_.join();
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool open() const { return open_; }
  const websocket::response_type& response() const { return response_; }

  // The next event as "name data"; "" when none came in time or the stream ended.
  std::string Next(std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return !messages_.empty() || ended_; })) return {};
    if (messages_.empty()) return {};
    std::string message = messages_.front();
    messages_.pop_front();
    // {"event":"NAME","data":DATA}
    const std::string start = "{\"event\":\"";
    const std::size_t name_end = message.find('"', start.size());
    if (message.rfind(start, 0) != 0 || name_end == std::string::npos)
      return "malformed " + message;
    const std::string data_start = "\",\"data\":";
    if (message.compare(name_end, data_start.size(), data_start) != 0 || message.back() != '}') {
      return "malformed " + message;
    }
    const std::size_t data_at = name_end + data_start.size();
    return message.substr(start.size(), name_end - start.size()) + " " +
           message.substr(data_at, message.size() - data_at - 1);
  }

  // Waits for the stream to end; the close frame's reason, "<no close frame>" without one, or
  // "<still open>".
  std::string EndReason(std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return ended_; })) return "<still open>";
    return close_reason_;
  }

  int close_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return close_code_;
  }

 private:
  void ReadAll() {
    while (true) {
      beast::flat_buffer buffer;
      boost::system::error_code error;
      socket_.read(buffer, error);
      std::lock_guard<std::mutex> lock(mutex_);
      if (error) {
        ended_ = true;
        close_reason_ = error == websocket::error::closed ? std::string(socket_.reason().reason)
                                                          : "<no close frame>";
        close_code_ = socket_.reason().code;
        changed_.notify_all();
        return;
      }
      messages_.push_back(beast::buffers_to_string(buffer.data()));
      changed_.notify_all();
    }
  }

  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> socket_;
  websocket::response_type response_;
  bool open_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> messages_;
  bool ended_ = false;
  std::string close_reason_;
  int close_code_ = 0;
};

std::string Handshake(const std::string& host, const std::string& origin) {
  std::string request =
      "GET /events HTTP/1.1\r\nHost: " + host +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  return request + "\r\n";
}

// The status line and the body of what the service answers a handshake on a connection that
// then closes; a 101 is followed by the first event, which shows the stream works.
std::string Answer(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "<connect failed>";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string reply = ReadAll(fd, 2s);
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// Who gets the upgrade is who gets the server-sent event stream: a refused request gets its 403
// and no upgrade.
TEST(WebSocketTest, HandshakeAndRefusals) {
  const std::string listed = "  <entry key=\"ALLOWED_ORIGINS\">https://shop.example</entry>\n";
  const std::string ask = "  <entry key=\"ASK_NEW_ORIGINS\">yes</entry>\n";
  const struct {
    const std::string& entries;
    const char* host;  // "{HOST}": 127.0.0.1 and the port
    const char* origin;
    const char* status;
  } cases[] = {
      {"", "{HOST}", "", "HTTP/1.1 101 Switching Protocols"},
      {"", "{HOST}", "https://any.example", "HTTP/1.1 101 Switching Protocols"},
      {listed, "{HOST}", "https://shop.example", "HTTP/1.1 101 Switching Protocols"},
      {listed, "{HOST}", "https://other.example", "HTTP/1.0 403 Forbidden"},
      {listed, "evil.example", "https://shop.example", "HTTP/1.0 403 Forbidden"},
      {listed, "{HOST}", "null", "HTTP/1.0 403 Forbidden"},
      {ask, "{HOST}", "https://new.example", "HTTP/1.0 403 Forbidden"},
      {ask, "{HOST}", "http://{HOST}", "HTTP/1.1 101 Switching Protocols"},
      {ask, "rebound.example:{PORT}", "http://rebound.example:{PORT}", "HTTP/1.0 403 Forbidden"},
  };
  const std::string* last_entries = nullptr;
  std::unique_ptr<ServerProcess> server;
  for (const auto& c : cases) {
    if (last_entries != &c.entries) {
      server = std::make_unique<ServerProcess>(Options(c.entries));
      ASSERT_TRUE(server->Start()) << server->Stderr();
      last_entries = &c.entries;
    }
    const auto fill = [&](std::string text) {
      const std::string port = std::to_string(server->port());
      for (std::size_t at; (at = text.find("{HOST}")) != std::string::npos;) {
        text.replace(at, 6, "127.0.0.1:" + port);
      }
      for (std::size_t at; (at = text.find("{PORT}")) != std::string::npos;)
        text.replace(at, 6, port);
      return text;
    };
    EXPECT_EQ(Answer(server->port(), Handshake(fill(c.host), fill(c.origin))), c.status)
        << c.host << " " << c.origin;
  }
  // Beast refuses a handshake without its key; the access line says so.
  ServerProcess plain(Options(""));
  ASSERT_TRUE(plain.Start());
  std::string keyless = Handshake("127.0.0.1", "");
  keyless.erase(keyless.find("Sec-WebSocket-Key"), 45);
  EXPECT_EQ(Answer(plain.port(), keyless), "HTTP/1.1 400 Bad Request");
  const std::string log = plain.StderrWith({"\"GET /events HTTP/1.1\" 400 -"});
  EXPECT_NE(log.find("\"GET /events HTTP/1.1\" 400 -"), std::string::npos) << log;
}

// The same events as a server-sent event stream gets, in the same order, the first one the
// present state; the reply names the service.
TEST(WebSocketTest, EventsInOrder) {
  ServerProcess server(Options(""));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  WsClient page(server.port(), "https://shop.example");
  ASSERT_TRUE(page.open());
  EXPECT_EQ(page.response()[beast::http::field::server].substr(0, 11), "vyk-server/");
  EXPECT_EQ(page.Next(), kTag);
  server.SetField("none");
  EXPECT_EQ(page.Next(), "removed {}");
  server.SetField("card");
  EXPECT_EQ(page.Next(), R"(card {"uid":"B5614E90","type":32})");
  EXPECT_EQ(BodyOf(server.PostForm("vYkFunct=CLOSE_PORT")).find("ZQ_OK") != std::string::npos,
            true);
  EXPECT_EQ(page.Next(), R"(status {"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"})");
  EXPECT_EQ(page.Next(300ms), "");
  const std::string log = server.StderrWith({"\"GET /events HTTP/1.1\" 101 -"});
  EXPECT_NE(log.find("127.0.0.1 - - ["), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /events HTTP/1.1\" 101 -"), std::string::npos) << log;
}

// A client that answers the pings stays; one that never answers is closed within 15 s of its
// opening, whether it is silent or keeps sending a byte now and then, and its slot is free again.
TEST(WebSocketTest, PingAnsweredStaysUnansweredPingsClosed) {
  ServerProcess server(Options(""));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  WsClient reading(server.port());
  ASSERT_EQ(reading.Next(), kTag);
  const std::string handshake = Handshake("127.0.0.1", "");
  std::vector<int> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(Connect(server.port()));
    ASSERT_GE(clients.back(), 0);
    ASSERT_EQ(send(clients.back(), handshake.data(), handshake.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(handshake.size()));
  }
  const auto opened = Clock::now();
  const std::string dropped =
      "event stream closed: its client stopped reading (no answer to a ping within 10000 ms)";
  // The second one waits for the handshake's answer, then sends a frame of 100 bytes a byte at
  // a time, and never a pong.
  char answer[4096];
  ASSERT_GT(recv(clients[1], answer, sizeof answer, 0), 0);
  std::string log;
  const char frame[] = {'\x82', '\xE4', 1, 2, 3, 4};
  for (std::size_t sent = 0; Clock::now() - opened < 20s; ++sent) {
    send(clients[1], sent < sizeof frame ? frame + sent : "x", 1, MSG_NOSIGNAL);
    log = server.StderrWith({dropped, dropped}, 1s);
    const std::size_t first = log.find(dropped);
    if (first != std::string::npos && log.find(dropped, first + 1) != std::string::npos) break;
  }
  const auto closed = Clock::now();
  const std::size_t first = log.find(dropped);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(dropped, first + 1), std::string::npos) << log;
  EXPECT_LE(closed - opened, 17s);
  EXPECT_GE(closed - opened, 14s);  // not before it had the time to answer
  // Only those two went; the reading one still gets its events.
  EXPECT_EQ(log.find(dropped, log.find(dropped, first + 1) + 1), std::string::npos) << log;
  server.SetField("none");
  EXPECT_EQ(reading.Next(), "removed {}");
  for (const int client : clients) close(client);
}

// The client's close ends its stream quietly; the service's Ctrl-C sends a close frame first.
TEST(WebSocketTest, CloseFromEitherSide) {
  ServerProcess server(Options(""));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  {
    // A page that goes away: one event, then its close, which the service answers.
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> leaving(io);
    leaving.next_layer().connect(
        {asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.port())});
    leaving.handshake("127.0.0.1", "/events");
    beast::flat_buffer first;
    leaving.read(first);
    EXPECT_EQ(beast::buffers_to_string(first.data()),
              R"({"event":"card","data":{"uid":"04A10BFF112233","type":8}})");
    boost::system::error_code error;
    leaving.close(websocket::close_code::normal, error);
    EXPECT_FALSE(error) << error.message();
  }
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<WsClient>(server.port()));
    ASSERT_EQ(pages.back()->Next(), kTag) << i;
  }
  EXPECT_EQ(server.Interrupt(), 0);
  for (const auto& page : pages) {
    EXPECT_EQ(page->EndReason(), "Server stopped");
    EXPECT_EQ(page->close_code(), 1001);
  }
  EXPECT_NE(server.Stdout().find("Server stopped"), std::string::npos) << server.Stdout();
  // The console says why each one went.
  const std::string log = server.StderrWith({"event stream closed: the service stopped"});
  EXPECT_NE(log.find("event stream closed: closed by its client (WebSocket, no origin, open "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("stopped reading"), std::string::npos) << log;
}

// A site's pages share its 16 slots, whatever subdomain they come from; the 17th gets 503 while
// other sites still connect, up to 64 streams in all.
TEST(WebSocketTest, SlotsAreCountedBySite) {
  ServerProcess server(Options(""));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::unique_ptr<WsClient>> pages;
  const auto open = [&](const std::string& origin, int count) {
    for (int i = 0; i < count; ++i) {
      pages.push_back(std::make_unique<WsClient>(server.port(), origin));
      if (pages.back()->Next() != kTag) return false;
    }
    return true;
  };
  ASSERT_TRUE(open("https://till.shop.example.co.uk", 8));
  ASSERT_TRUE(open("https://shop.example.co.uk:8443", 8));
  for (const char* origin : {"https://till.shop.example.co.uk", "https://other.shop.example.co.uk",
                             "http://shop.example.co.uk"}) {
    EXPECT_EQ(Answer(server.port(), Handshake("127.0.0.1", origin)),
              "HTTP/1.0 503 Service Unavailable")
        << origin;
  }
  // Another site, a public suffix's other name among them, and the clients without Origin.
  ASSERT_TRUE(open("https://other.co.uk", 16));
  ASSERT_TRUE(open("", 16));
  ASSERT_TRUE(open("https://third.example", 16));
  EXPECT_EQ(Answer(server.port(), Handshake("127.0.0.1", "https://fourth.example")),
            "HTTP/1.0 503 Service Unavailable");
  // One of the site's pages goes: the site has a slot again.
  pages.front().reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Answer(server.port(), Handshake("127.0.0.1", "https://shop.example.co.uk")),
            "HTTP/1.1 101 Switching Protocols");
}

// WebSockets and server-sent event streams share the 16 slots; the 17th gets 503 and no upgrade.
TEST(WebSocketTest, SlotsSharedWithServerSentEvents) {
  ServerProcess server(Options(""));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 12; ++i) {
    pages.push_back(std::make_unique<WsClient>(server.port()));
    ASSERT_EQ(pages.back()->Next(), kTag) << i;
  }
  std::vector<int> curls;
  for (int i = 0; i < 4; ++i) {
    curls.push_back(Connect(server.port()));
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(curls.back(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Answer(server.port(), Handshake("127.0.0.1", "")), "HTTP/1.0 503 Service Unavailable");
  close(curls.back());
  curls.pop_back();
  std::this_thread::sleep_for(300ms);
  WsClient next(server.port());
  EXPECT_EQ(next.Next(), kTag);
  for (const int fd : curls) close(fd);
}

// The person's decisions reach a site's open streams at once: a scope switch as an access event;
// Deny and Forget as the last event before the stream ends, with nothing after it. Another site's
// stream goes on as before.
TEST(StreamAccessTest, DecisionsReachTheSitesStreamsAndOnlyThem) {
  const struct {
    const char* decision;
    const char* access;  // the last event
    const char* reason;  // of the WebSocket's close
  } cases[] = {
      {"deny", R"(access {"state":"denied","scope":""})", "denied"},
      {"forget", R"(access {"state":"pending","scope":""})", "forgotten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    ServerProcess server(
        Options("  <entry key=\"LISTEN_ADDRESS\">127.0.0.1</entry>\n"
                "  <entry key=\"ASK_NEW_ORIGINS\">yes</entry>\n"));
    WriteFile(server.dir() + "/origins.txt", "allow https://a.example\nallow https://b.example\n");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string port = std::to_string(server.port());
    const std::string console =
        "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n";
    const auto decide = [&](const std::string& body) {
      const std::string reply =
          server.Exchange("POST /console/origins HTTP/1.1\r\n" + console +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
      return reply.substr(0, reply.find("\r\n"));
    };
    WsClient socket(server.port(), "https://a.example");
    EventClientOptions page;
    page.origin = "https://a.example";
    EventClient sent(server.port(), page);
    WsClient other(server.port(), "https://b.example");
    ASSERT_EQ(socket.Next(), kTag);
    ASSERT_EQ(sent.Next(), kTag);
    ASSERT_EQ(other.Next(), kTag);
    const std::string activity_request = "GET /console/activity HTTP/1.1\r\n" + console + "\r\n";
    EXPECT_NE(
        BodyOf(server.Exchange(activity_request))
            .find(R"("streams":[{"origin":"https://a.example","websocket":1,"server_sent":1},)"
                  R"({"origin":"https://b.example","websocket":1,"server_sent":0}])"),
        std::string::npos)
        << BodyOf(server.Exchange(activity_request));

    ASSERT_EQ(decide("origin=https%3A%2F%2Fa.example&decision=allow&scope=read"),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(socket.Next(1s), R"(access {"state":"allowed","scope":"read"})");
    EXPECT_EQ(sent.Next(1s), R"(access {"state":"allowed","scope":"read"})");

    ASSERT_EQ(decide(std::string("origin=https%3A%2F%2Fa.example&decision=") + c.decision),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(socket.Next(1s), c.access);
    EXPECT_EQ(socket.EndReason(1s), c.reason);
    EXPECT_EQ(socket.close_code(), 1008);
    EXPECT_EQ(sent.Next(1s), c.access);
    EXPECT_TRUE(sent.EndsWithin(1s));

    // The next card reaches the other site alone, which heard nothing of the decisions.
    server.SetField("card");
    EXPECT_EQ(other.Next(), R"(card {"uid":"B5614E90","type":32})");
    EXPECT_EQ(socket.Next(300ms), "");
    const std::string log = server.StderrWith({"(server-sent, https://a.example"});
    EXPECT_NE(log.find(std::string("event stream closed: ") + c.reason +
                       " (WebSocket, https://a.example, open "),
              std::string::npos)
        << log;
    EXPECT_NE(
        BodyOf(server.Exchange(activity_request))
            .find(R"("streams":[{"origin":"https://b.example","websocket":1,"server_sent":0}])"),
        std::string::npos);
  }
}

}  // namespace
}  // namespace vyk::test
