// The service shell end to end: start-up, the wire protocol, dropped requests, stopping.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using namespace std::chrono_literals;

// Drives a server process through raw HTTP exchanges and compares what comes back with fixed
// bytes, console text and the log of simulated library calls. Nearly every test starts its own
// server, so ports, logs and output begin fresh and the checks on stdout can be exact. Where a
// client has to wait while something else happens, such as an interrupt, it runs on a second
// thread or holds a bare socket. The start-up tests expect the process to end by itself with a
// failing status.
std::string Constants(const std::string& entries) {
  return "<constants>\n" + entries + "</constants>\n";
}

TEST(SpineTest, ReplyBytesAndAccessLine) {
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string reply = server.PostForm("vYkFunct=OPEN_PORT");
  // The whole head has to match, so an added, missing or reordered header fails the test. Only the
  // server name and the date are left open.
  const std::regex head(
      "HTTP/1\\.0 200 OK\r\n"
      "Server: [^\r\n]+\r\n"
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d "
      "GMT\r\n"
      "Content-type: text/html\r\n"
      "Access-Control-Allow-Origin: \\*\r\n"
      "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
      "Access-Control-Allow-Headers: \\*\r\n"
      "\r\n");
  EXPECT_TRUE(std::regex_match(HeadOf(reply), head)) << reply;
  EXPECT_EQ(BodyOf(reply), R"({"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"OPEN_PORT","data":""})");
  const std::string log = server.StderrWith({"\" 200 -\n"});
  // The zero offset is fixed in the pattern, so the access line has to give its time in UTC.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("127\\.0\\.0\\.1 - - \\[\\d\\d/[A-Z][a-z]{2}/\\d{4}:\\d\\d:\\d\\d:\\d\\d "
                      "\\+0000\\] \"POST / HTTP/1\\.1\" 200 -\n")))
      << log;
}

TEST(SpineTest, BothFormEncodingsAndRawBodies) {
  ServerOptions options;
  // The value is compared with its case, so the lower-case word selects the plain text reply.
  options.constants = Constants(
      "<e key=\"SERVER_PORT\">{PORT}</e><e key=\"RESPONSE_TYPE\">json</e>");  // not exactly JSON
  ServerProcess server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(BodyOf(server.PostMultipart({{"vYkFunct", "OPEN_PORT"}})),
            "ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=OPEN_PORT,DATA=");
  // ";" separates pairs like "&"; "+" and "%XX" are decoded; extra parameters are ignored.
  EXPECT_EQ(BodyOf(server.PostForm("extra=1;vYkFunct=OPEN%5FPORT&x=a+b")),
            "ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=OPEN_PORT,DATA=");
  // A charset parameter after the media type is fine.
  EXPECT_EQ(BodyOf(server.Exchange("POST / HTTP/1.0\r\nContent-Type: application/"
                                   "x-www-form-urlencoded; charset=UTF-8\r\ncontent-length: 18\r\n"
                                   "\r\nvYkFunct=OPEN_PORT")),
            "ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=OPEN_PORT,DATA=");
}

TEST(SpineTest, RequestsThatGetNoBytesAndServingGoesOn) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  const std::string form = "vYkFunct=OPEN_PORT";
  const std::string length = std::to_string(form.size());
  // Each request has one thing wrong with it, so an empty answer can be traced to that cause. The
  // capitals matter twice: neither the media type nor the command name is accepted in another
  // case.
  const struct {
    const char* why;
    std::string request;
  } cases[] = {
      {"GET", "GET /anything?vYkFunct=OPEN_PORT HTTP/1.0\r\n\r\n"},
      {"no Content-Type", "POST / HTTP/1.0\r\nContent-Length: " + length + "\r\n\r\n" + form},
      {"other media type", "POST / HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: " +
                               length + "\r\n\r\n" + form},
      {"media type in capitals",
       "POST / HTTP/1.0\r\nContent-Type: APPLICATION/"
       "X-WWW-FORM-URLENCODED\r\nContent-Length: " +
           length + "\r\n\r\n" + form},
      {"no Content-Length",
       "POST / HTTP/1.0\r\nContent-Type: application/"
       "x-www-form-urlencoded\r\n\r\n" +
           form},
      {"bad Content-Length",
       "POST / HTTP/1.0\r\nContent-Type: application/"
       "x-www-form-urlencoded\r\nContent-Length: 1x\r\n\r\n" +
           form},
      {"no boundary", "POST / HTTP/1.0\r\nContent-Type: multipart/form-data\r\n\r\n--x\r\n"},
      {"part without disposition",
       "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=x\r\n\r\n"
       "--x\r\nContent-Type: text/plain\r\n\r\nOPEN_PORT\r\n--x--\r\n"},
      {"no vYkFunct",
       "POST / HTTP/1.0\r\nContent-Type: application/"
       "x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\nx=abc"},
      {"unknown command",
       "POST / HTTP/1.0\r\nContent-Type: application/"
       "x-www-form-urlencoded\r\nContent-Length: 18\r\n\r\nvYkFunct=open_port"},
  };
  // All of them go to the same server, so one that stopped after a bad request would show up in
  // the later checks.
  for (const auto& c : cases) {
    EXPECT_EQ(server.Exchange(c.request), "") << c.why;
  }
  EXPECT_EQ(server.SimLog().size(), 0u) << "no request reached the reader";
  EXPECT_NE(server.StderrWith({"dropped request"}).find("dropped request"), std::string::npos);
  // An empty answer could also come from a dead server; this valid request rules that out.
  EXPECT_EQ(BodyOf(server.PostForm(form)),
            R"({"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"OPEN_PORT","data":""})");
}

TEST(SpineTest, HttpLayerErrorsAndPreflight) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  const std::string head = server.Exchange("HEAD / HTTP/1.0\r\n\r\n");
  // The status code alone is compared, which leaves the wording of the reason free.
  EXPECT_EQ(head.rfind("HTTP/1.0 501 ", 0), 0u) << head;
  // A reply to HEAD has no body, even when it reports an error. The PUT below gets the same status
  // with a body.
  EXPECT_EQ(BodyOf(head), "");
  const std::string put = server.Exchange("PUT / HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(put.rfind("HTTP/1.0 501 ", 0), 0u) << put;
  EXPECT_NE(BodyOf(put).find("501"), std::string::npos);
  EXPECT_EQ(put.find("Access-Control-"), std::string::npos);
  const std::string bad = server.Exchange("this is not http\r\n\r\n");
  EXPECT_EQ(bad.rfind("HTTP/1.0 400 ", 0), 0u) << bad;
  // A single header of 20000 letters is more than the server takes, and it answers 431 rather than
  // dropping the request.
  const std::string huge =
      server.Exchange("POST / HTTP/1.0\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  // The failure text is cut to 100 characters to keep the test output readable.
  EXPECT_EQ(huge.rfind("HTTP/1.0 431 ", 0), 0u) << huge.substr(0, 100);

  const std::string preflight = server.Exchange(
      "OPTIONS / HTTP/1.1\r\nOrigin: http://example.test\r\nAccess-Control-Request-Method: POST\r\n"
      "Access-Control-Request-Private-Network: true\r\n\r\n");
  EXPECT_EQ(preflight.rfind("HTTP/1.0 204 No Content\r\n", 0), 0u) << preflight;
  for (const char* line :
       {"Access-Control-Allow-Origin: *\r\n", "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n",
        "Access-Control-Allow-Headers: *\r\n", "Access-Control-Allow-Private-Network: true\r\n",
        "Access-Control-Max-Age: "}) {
    EXPECT_NE(preflight.find(line), std::string::npos) << line;
  }
  // The private network header is an answer to a question: a preflight that does not ask for it
  // must not get it.
  EXPECT_EQ(server.Exchange("OPTIONS / HTTP/1.1\r\n\r\n").find("Private-Network"),
            std::string::npos);
  const std::vector<std::string> lines = {"\"HEAD / HTTP/1.0\" 501", "\"PUT / HTTP/1.0\" 501",
                                          "\" 400 -", "\" 431 -", "\"OPTIONS / HTTP/1.1\" 204"};
  // All the lines are requested together, then checked one by one so that a failure names the line
  // that is absent.
  const std::string log = server.StderrWith(lines);
  for (const std::string& line : lines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(SpineTest, FailureInsideCommandKeepsHeadersAndHidesValues) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  // key1 to key5 are there, key6 is missing: the failure names key6 and shows no value.
  const std::string reply = server.PostForm(
      "vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=4&key1=171&key2=205&key3=239&key4=18&"
      "key5=52");
  // The client sees status 200 and complete headers although the command fails. The empty body is
  // its one sign of the failure.
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(reply.find("Access-Control-Allow-Headers: *\r\n\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(reply), "");
  EXPECT_EQ(server.Stdout(), "SERVER START\n'key6'\n");
  // This time key6 is present but is not a number. The digits 9876 are distinctive enough to be
  // searched for in the output.
  const std::string bad = server.PostForm(
      "vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=4&key1=171&key2=205&key3=239&key4=18&"
      "key5=52&key6=x9876");
  EXPECT_EQ(BodyOf(bad), "");
  EXPECT_EQ(server.Stdout().find("9876"), std::string::npos) << server.Stdout();
  // Both requests fail while their parameters are being read, so the reader is not touched in
  // either case.
  EXPECT_EQ(server.SimLog().size(), 0u);
}

// A command that could not report what it did must not do it: no library call at all.
TEST(SpineTest, MissingResponseTypeFailsTheCommandBeforeAnyLibraryCall) {
  ServerOptions options;
  options.constants = Constants("<e key=\"SERVER_PORT\">{PORT}</e>");
  options.scenario = "reader open\ncard c classic1k\nfield c\n";
  ServerProcess server(options);
  ASSERT_TRUE(server.Start());
  for (const char* form :
       {"vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=2",
        "vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=4&data=01&key1=255&key2=255&key3=255&"
        "key4=255&key5=255&key6=255"}) {
    const std::string reply = server.PostForm(form);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << form;
    EXPECT_EQ(BodyOf(reply), "") << form;
  }
  EXPECT_EQ(server.Stdout(), "SERVER START\n'RESPONSE_TYPE'\n'RESPONSE_TYPE'\n");
  EXPECT_TRUE(server.SimLog().empty());
  const std::string warning = "warning: constants.xml has no RESPONSE_TYPE";
  const std::string err = server.Stderr();
  ASSERT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning, err.find(warning) + 1), std::string::npos) << err;
}

TEST(SpineTest, InterruptWhileIdlePrintsStopTextAndExitsZero) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  const int idle = Connect(server.port());  // an idle client must not delay the stop
  ASSERT_GE(idle, 0);
  // One interrupt is a normal stop and gives status 0.
  EXPECT_EQ(server.Interrupt(), 0);
  EXPECT_EQ(server.Stdout(), "SERVER START\n\nServer stopped\nProgram close \n");
  // The stop closed the idle connection rather than wait for its deadline (which would have
  // dropped it with a line saying so); a condition, not a time, so a slow machine passes too.
  EXPECT_EQ(server.Stderr().find("in time"), std::string::npos) << server.Stderr();
  close(idle);
}

TEST(SpineTest, InterruptDuringRequestStillAnswersIt) {
  ServerOptions options;
  options.scenario = "reader open\ncard t ntag215\nfield t\n";
  ServerProcess server(options);
  ASSERT_TRUE(server.Start());
  std::string reply;
  // The request runs beside the test because the interrupt has to arrive before the reply does.
  std::thread client([&] {
    // The access write pauses a quarter second between its two page writes.
    reply = server.PostForm(
        "vYkFunct=WRITE_CARD_ACCESS&key1=255&key2=255&key3=255&key4=255&key5=0&key6=0&"
        "authMode=96&protection=1&protection_address=4");
  });
  // Ctrl-C only once the request is being handled (its first calls are in the log), however
  // long an emulated server takes to get there.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // Two logged calls mean that the command is at work on the card. The time limit keeps a server
  // that does not get there from hanging the test.
  while (server.SimLog().size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  // If the wait above ran out, this line says so; the interrupt would then not have hit a running
  // request.
  EXPECT_GE(server.SimLog().size(), 2u);
  EXPECT_EQ(server.Interrupt(), 0);
  // The reply is written by the client thread, so it may be read only after the join.
  client.join();
  EXPECT_EQ(BodyOf(reply),
            R"({"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"WRITE_CARD_ACCESS","data":""})");
  EXPECT_NE(server.Stdout().find("\nServer stopped\nProgram close \n"), std::string::npos);
}

TEST(SpineTest, IdleAndTricklingClientsHoldUpNobody) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  const int idle = Connect(server.port());
  const int trickle = Connect(server.port());
  ASSERT_GE(trickle, 0);
  // Nine bytes, cut off inside the request line, leave the server waiting for the rest.
  send(trickle, "POST / HT", 9, MSG_NOSIGNAL);
  EXPECT_EQ(BodyOf(server.PostForm("vYkFunct=OPEN_PORT")),
            R"({"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"OPEN_PORT","data":""})");
  // Answered while both were still waiting: neither had been dropped at its deadline yet, so the
  // reply did not wait for them. A condition, not a time, so a slow machine passes too.
  EXPECT_EQ(server.Stderr().find("in time"), std::string::npos) << server.Stderr();
  close(idle);
  close(trickle);
}

TEST(SpineTest, PortConfiguration) {
  // Two entries: the later one counts; line ends and indentation around the digits are fine.
  ServerOptions twice;
  // If the first entry counted, the server would try port 1, and the request below would not find
  // it on the port meant for this test.
  twice.constants = Constants(
      "<e key=\"SERVER_PORT\">1</e>\n<e key=\"SERVER_PORT\">\n    {PORT}\n  </e>\n"
      "<e key=\"RESPONSE_TYPE\">JSON</e>");
  ServerProcess server(twice);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_NE(BodyOf(server.PostForm("vYkFunct=OPEN_PORT")), "");
}

// The port a process listens on, found through its socket descriptors and /proc/net/tcp.
int ListeningPort(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor can be closed between listing and reading. The error code then leaves an empty
    // target, which is skipped, where the other overload would throw.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    // The prefix is 8 characters and the closing bracket is one more. For "socket:[12345]", 14
    // characters long, this takes 14 - 9 = 5 characters from position 8: "12345".
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::istringstream table(ReadFile("/proc/net/tcp"));
  std::string line;
  // The first row holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // The columns are read by position. The queue sizes and the timer are pairs joined by a colon
    // without blanks, so each pair counts as one word and the inode is the tenth.
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // The kernel's state 0A is a listening socket. The table covers the whole machine, so the
    // inode is what ties a row to this process.
    if (state == "0A" && inodes.count(inode) != 0) {
      // Addresses and ports are in hexadecimal: "0100007F:1F90" gives 1F90, which is port 8080.
      return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
  }
  // This table has IPv4 sockets only, so a process that listens on IPv6 alone also ends up here.
  return -1;
}

TEST(SpineTest, PortZeroListensOnAFreePort) {
  ServerOptions options;
  // With port 0 the kernel chooses, so the number is not known from the configuration and has to
  // be looked up from the running process.
  options.constants = Constants("<e key=\"SERVER_PORT\">0</e><e key=\"RESPONSE_TYPE\">RAW</e>");
  ServerProcess server(options);
  ASSERT_TRUE(server.Start());
  const int port = ListeningPort(server.pid());
  ASSERT_GT(port, 0);
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  const std::string request =
      "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 18\r\n\r\nvYkFunct=OPEN_PORT";
  // A short write would leave the server waiting for the rest of the body, so the full count is
  // required before reading.
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(BodyOf(ReadAll(fd)), "ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=OPEN_PORT,DATA=");
  close(fd);
}

TEST(SpineTest, StartupFailures) {
  const struct {
    const char* why;
    std::string constants;
    bool library;
    int status;  // bad settings: one a service manager does not restart on
  } cases[] = {
      {"no SERVER_PORT", Constants("<e key=\"RESPONSE_TYPE\">JSON</e>"), true, kExitBadSettings},
      {"empty SERVER_PORT", Constants("<e key=\"SERVER_PORT\"></e>"), true, kExitBadSettings},
      {"port not an integer", Constants("<e key=\"SERVER_PORT\">80a</e>"), true, kExitBadSettings},
      {"port out of range", Constants("<e key=\"SERVER_PORT\">65536</e>"), true, kExitBadSettings},
      {"negative port", Constants("<e key=\"SERVER_PORT\">-1</e>"), true, kExitBadSettings},
      {"not well-formed", "<constants><e key=\"SERVER_PORT\">{PORT}</constants>", true,
       kExitBadSettings},
      {"no library", Constants("<e key=\"SERVER_PORT\">{PORT}</e>"), false, 1},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    options.constants = c.constants;
    options.install_library = c.library;
    ServerProcess server(options);
    EXPECT_FALSE(server.Start()) << c.why;
    EXPECT_EQ(server.WaitExit(), c.status) << c.why;
    EXPECT_NE(server.Stderr(), "") << c.why;
    EXPECT_EQ(server.Stdout(), "") << c.why;
  }
}

TEST(SpineTest, MissingConstantsFileAndBusyPort) {
  ServerOptions options;
  ServerProcess missing(options);
  // The file is removed between construction and Start, so the server comes up to a directory
  // without it.
  std::remove((missing.dir() + "/constants.xml").c_str());
  EXPECT_FALSE(missing.Start());
  EXPECT_GT(missing.WaitExit(), 0);
  EXPECT_NE(missing.Stderr().find("constants.xml"), std::string::npos);

  ServerProcess first;
  ASSERT_TRUE(first.Start());
  // The second server gets the port that the first one really holds. The first has to stay alive
  // until the second has failed, or the port would be free again.
  options.constants = Constants("<e key=\"SERVER_PORT\">" + std::to_string(first.port()) + "</e>");
  ServerProcess second(options);
  EXPECT_FALSE(second.Start());
  EXPECT_GT(second.WaitExit(), 0);
}

}  // namespace
}  // namespace vyk::test
