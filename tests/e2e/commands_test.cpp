// Every command end to end, against the simulator scripted to give exact statuses and outputs;
// its call log shows what the service handed to the library.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

// Drives the running service with HTTP forms and checks three outputs: the reply body, the failure
// lines on standard output and the simulator's call log. A test first launches a server through
// StartWith, then may swap the script with SetScenario and empty the log with ClearSimLog between
// requests. A command that reached a status with a known name is compared with the text built by
// Json; one that failed on its parameters gives an empty body and prints a line, which Failures
// returns. The log then shows which library calls were made, in which order and with which bytes.
const std::string kKeyFF = "&key1=255&key2=255&key3=255&key4=255&key5=255&key6=255";

// Inserts its arguments unescaped, so none may hold a quote or backslash. The status is text
// because the reply quotes it: "0", not 0.
std::string Json(const std::string& status, const std::string& name, const std::string& command,
                 const std::string& data = "") {
  return R"({"zqStatus":")" + status + R"(","zqMsg":")" + name + R"(","zqCommand":")" + command +
         R"(","data":")" + data + R"("})";
}

// One log line field, e.g. Field("BlockWrite_PK block=4 ...", "block") == "4".
std::string Field(const std::string& line, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("\\b" + name + "=([^ ]*)"))) return "<none>";
  return match[1];
}

class CommandsTest : public ::testing::Test {
 protected:
  // Replaces the server held so far, so a test may call it once per case and start each from a
  // fresh process. The ASSERT leaves this helper only, not the calling test. BLOCK_ADDRESS 4 is
  // the block GET_BLOCK_READ is later expected to read.
  void StartWith(const std::string& scenario, const std::string& response_type = "JSON") {
    ServerOptions options;
    options.scenario = scenario;
    options.constants = "<constants><e key=\"SERVER_PORT\">{PORT}</e><e key=\"RESPONSE_TYPE\">" +
                        response_type + "</e><e key=\"BLOCK_ADDRESS\">4</e></constants>";
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }
  // Returns the body without the status line, so "" here says nothing about the HTTP status;
  // StatusNamesAtTheEdgesOfEachRun checks that one separately.
  std::string Post(const std::string& form) { return BodyOf(server_->PostForm(form)); }
  // The failure lines printed since start, after "SERVER START".
  std::string Failures() { return server_->Stdout().substr(std::string("SERVER START\n").size()); }

  // Null until StartWith has run; the helpers dereference it without a check.
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CommandsTest, ConnectionAndIdentificationInBothForms) {
  // Two cards are declared but only c is in the field, so the expected UID is its four bytes and
  // not the seven of t.
  const std::string scenario =
      "reader open\ncard t ntag213 uid=04A10BFF112233\ncard c classic1k uid=04A10BFF\nfield c\n";
  // Each reply form needs its own server, both because the form is a start setting and because the
  // cases end with the port closed.
  for (const std::string& type : {std::string("JSON"), std::string("RAW")}) {
    StartWith(scenario, type);
    const struct {
      const char* form;
      const char* status;
      const char* name;
      const char* command;
      const char* data;
    } cases[] = {
        {"vYkFunct=OPEN_PORT", "0", "ZQ_OK", "OPEN_PORT", ""},
        {"vYkFunct=GET_CARD_ID_EX", "0", "ZQ_OK", "GET_CARD_ID_EX", "04A10BFF"},
        {"vYkFunct=GET_CARD_ID_LAST_EX", "0", "ZQ_OK", "GET_CARD_ID_LAST_EX", "04A10BFF"},
        {"vYkFunct=GET_QUORIN_CARD_TYPE", "0", "ZQ_OK", "GET_QUORIN_CARD_TYPE", "32"},
        {"vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=2", "0", "ZQ_OK", "READER_UI_SIGNAL",
         ""},
        {"vYkFunct=CLOSE_PORT", "0", "ZQ_OK", "CLOSE_PORT", ""},
        {"vYkFunct=GET_CARD_ID_EX", "85", "READER_PORT_NOT_OPENED", "GET_CARD_ID_EX", ""},
    };
    // The order of the cases matters: CLOSE_PORT comes just before the repeated GET_CARD_ID_EX,
    // which must then give 85 where the same form gave 0 earlier.
    for (const auto& c : cases) {
      // The RAW form joins the same four values with commas and no quotes, for example
      // ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_CARD_ID_EX,DATA=04A10BFF.
      const std::string expected =
          type == "JSON" ? Json(c.status, c.name, c.command, c.data)
                         : std::string("ZQ_STATUS=") + c.status + ",ZQ_MSG=" + c.name +
                               ",ZQ_COMMAND=" + c.command + ",DATA=" + c.data;
      EXPECT_EQ(Post(c.form), expected) << c.form;
    }
    // The same from a multipart form.
    EXPECT_NE(BodyOf(server_->PostMultipart({{"vYkFunct", "OPEN_PORT"}})).find("OPEN_PORT"),
              std::string::npos);
  }
}

TEST_F(CommandsTest, StatusNamesAtTheEdgesOfEachRun) {
  StartWith("reader open\n");
  // First and last codes of the runs that have names; the codes without a name further down lie
  // right beside them, such as 17 here and 18 there.
  const std::pair<int, const char*> named[] = {
      {0, "ZQ_OK"},
      {8, "NO_CARD"},
      {10, "FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER"},
      {11, "ADDRESSED_BLOCK_IS_NOT_SECTOR_TRAILER"},
      {13, "WRONG_ACCESS_BITS_VALUES"},
      {17, "UNSUPPORTED_CARD_TYPE"},
      {80, "COMMUNICATION_BREAK"},
      {86, "CANT_CLOSE_READER_PORT"},
      {112, "WRITE_VERIFICATION_ERROR"},
      {126, "NO_CARDS_ENUMERRATED"},
      {127, "CARD_ALREADY_SELECTED"},
      {160, "FT_STATUS_ERROR_1"},
      {168, "FT_STATUS_ERROR_9"},
  };
  // Forcing ReaderOpen makes one command return whichever status is wanted, so the name table can
  // be probed without staging the real condition.
  for (const auto& [code, name] : named) {
    server_->SetScenario("force ReaderOpen status=" + std::to_string(code) + "\n");
    EXPECT_EQ(Post("vYkFunct=OPEN_PORT"), Json(std::to_string(code), name, "OPEN_PORT"));
  }
  std::string expected_failures;
  // A status without a name gives HTTP 200 with an empty body, and the number itself goes to
  // standard output. The expected lines add up over the loop because Failures returns everything
  // since the start.
  for (const int code : {12, 18, 79, 87, 111, 128, 159, 169, -1}) {
    server_->SetScenario("force ReaderOpen status=" + std::to_string(code) + "\n");
    const std::string reply = server_->PostForm("vYkFunct=OPEN_PORT");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << code;
    EXPECT_EQ(BodyOf(reply), "") << code;
    expected_failures += std::to_string(code) + "\n";
  }
  // Equality, not a search: it also proves that the named statuses before, the non-zero ones
  // included, printed no failure line.
  EXPECT_EQ(Failures(), expected_failures);
}

TEST_F(CommandsTest, UidTexts) {
  StartWith("reader open\n");
  // A null body marks a command that must fail, with the text to look for in failure. An empty
  // body still expects a normal reply whose data is empty, as for length 0 or status 8, where the
  // UID bytes supplied by the script must not show.
  const struct {
    const char* force;
    const char* body;  // empty: the operation fails
    const char* failure;
  } cases[] = {
      {"status=0 uid=04A1B2C3D4E5F6 uidlen=7", "04A1B2C3D4E5F6", ""},
      {"status=0 uid=0102030405060708090A uidlen=9", "010203040506070809", ""},
      {"status=0 uid=04A10BFF uidlen=0", "", ""},
      {"status=8 uid=04A10BFF uidlen=4", "", ""},
      {"status=0 uid=0102030405060708090A uidlen=10", nullptr, "10"},
  };
  for (const auto& c : cases) {
    server_->SetScenario(std::string("force GetCardIdEx ") + c.force + "\n");
    const std::string body = Post("vYkFunct=GET_CARD_ID_EX");
    if (c.body == nullptr) {
      EXPECT_EQ(body, "") << c.force;
      EXPECT_NE(Failures().find(c.failure), std::string::npos) << c.force;
    } else {
      // The closing quote is part of the search, so extra digits fail too: with uidlen=9 the tenth
      // byte, 0A, must not follow 09.
      EXPECT_NE(body.find(std::string("\"data\":\"") + c.body + "\""), std::string::npos)
          << c.force << " -> " << body;
    }
  }
  // Unlike a UID, which is left empty on a failing status, the card type is still printed, as 0.
  server_->SetScenario("force GetQuorinCardType status=8\n");
  EXPECT_EQ(Post("vYkFunct=GET_QUORIN_CARD_TYPE"),
            Json("8", "NO_CARD", "GET_QUORIN_CARD_TYPE", "0"));
}

TEST_F(CommandsTest, SignalModesGoAsThirtyTwoBitValues) {
  StartWith("reader open\nforce ReaderUISignal status=0\n");
  // In a form a plus sign stands for a blank, so this also covers a number with a leading blank.
  // 4294967295 is 2^32 - 1 and reaches the library as the same 32 bits, read as -1; -2147483648 is
  // the lowest value accepted.
  EXPECT_EQ(Post("vYkFunct=READER_UI_SIGNAL&iLightMode=+4294967295&iSoundMode=-2147483648"),
            Json("0", "ZQ_OK", "READER_UI_SIGNAL"));
  EXPECT_EQ(server_->SimLog().back(), "ReaderUISignal light=-1 sound=-2147483648 -> 0");
  server_->ClearSimLog();
  // One form lacks a parameter, one is not a number, and the last two lie one step outside the
  // accepted range: 2^32 and -2^31 - 1.
  for (const char* form : {"vYkFunct=READER_UI_SIGNAL&iLightMode=1",
                           "vYkFunct=READER_UI_SIGNAL&iLightMode=x&iSoundMode=1",
                           "vYkFunct=READER_UI_SIGNAL&iLightMode=4294967296&iSoundMode=1",
                           "vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=-2147483649"}) {
    EXPECT_EQ(Post(form), "") << form;
  }
  // Parameters are parsed before the library is called, so a bad second mode does not let the
  // signal through with the first.
  EXPECT_TRUE(server_->SimLog().empty());
  // The line 'iSoundMode' with its quotes and newline is 13 characters; it belongs to the first
  // form, where that parameter is missing.
  EXPECT_EQ(Failures().substr(0, 13), "'iSoundMode'\n");
}

TEST_F(CommandsTest, BlockWriteDataAndKeys) {
  StartWith("reader open\ncard c classic1k\nfield c\n");
  const std::string prefix = "vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=4";
  // Blanks between digits are dropped and short data is filled with zeros to 16 bytes. An odd last
  // digit becomes a byte of its own: "abc" gives AB 0C, not 0A BC. Seventeen bytes or a character
  // that is not a hex digit fail the command.
  const struct {
    const char* data;
    const char* written;  // nullptr: the command fails before the library
  } cases[] = {
      {"00+11+22", "00112200000000000000000000000000"},
      {"00%2011%2022", "00112200000000000000000000000000"},
      {"abc", "AB0C0000000000000000000000000000"},
      {"", "00000000000000000000000000000000"},
      {"00112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF"},
      {"00112233445566778899aabbccddeeff00", nullptr},
      {"0g", nullptr},
  };
  for (const auto& c : cases) {
    // Emptied for each case so that a log of size 1 means exactly one write for this data.
    server_->ClearSimLog();
    const std::string body = Post(prefix + "&data=" + c.data + kKeyFF);
    const auto log = server_->SimLog();
    if (c.written == nullptr) {
      EXPECT_EQ(body, "") << c.data;
      EXPECT_TRUE(log.empty()) << c.data;
      continue;
    }
    EXPECT_EQ(body, Json("0", "ZQ_OK", "BLOCK_WRITE_PK")) << c.data;
    ASSERT_EQ(log.size(), 1u) << c.data;
    EXPECT_EQ(log[0], std::string("BlockWrite_PK block=4 auth=96 key=FFFFFFFFFFFF data=") +
                          c.written + " -> 0");
  }
  // Blanks in a multipart field; key bytes as -1, 255 and a 40-digit number are all 0xFF.
  server_->ClearSimLog();
  // 10^39 is divisible by 256 because it contains 2^39, so only the 255 remains. The number is far
  // beyond 64 bits, so a parser that clamps or rejects on overflow would fail here.
  const std::string big = "1" + std::string(36, '0') + "255";  // 10^39 + 255, = 255 mod 256
  // The last two keys wrap as well: 511 - 256 = 255 and -257 + 512 = 255. Block 5 tells this write
  // from those to block 4 above.
  const std::string reply = BodyOf(server_->PostMultipart({{"vYkFunct", "BLOCK_WRITE_PK"},
                                                           {"authMode", "96"},
                                                           {"blockAddress", "5"},
                                                           {"data", "00 11 22"},
                                                           {"key1", "-1"},
                                                           {"key2", "255"},
                                                           {"key3", big},
                                                           {"key4", "-1"},
                                                           {"key5", "511"},
                                                           {"key6", "-257"}}));
  EXPECT_EQ(reply, Json("0", "ZQ_OK", "BLOCK_WRITE_PK"));
  ASSERT_EQ(server_->SimLog().size(), 1u);
  EXPECT_EQ(Field(server_->SimLog()[0], "data"), "00112200000000000000000000000000");
  EXPECT_EQ(Field(server_->SimLog()[0], "key"), "FFFFFFFFFFFF");
  EXPECT_EQ(Field(server_->SimLog()[0], "block"), "5");
}

TEST_F(CommandsTest, BlockReadsAndReaderKeys) {
  StartWith(
      "reader open\ncard c classic1k\nfield c\n"
      "block c 4 000102030405060708090A0B0C0D0E0F\n");
  // Block data comes back in lower-case hex, while UIDs and the simulator's log use upper case.
  EXPECT_EQ(Post("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=4" + kKeyFF),
            Json("0", "ZQ_OK", "BLOCK_READ_PK", "000102030405060708090a0b0c0d0e0f"));
  // The 45 characters end with the key, so what the log adds after the request is not compared.
  EXPECT_EQ(server_->SimLog().back().substr(0, 45),
            "BlockRead_PK block=4 auth=96 key=FFFFFFFFFFFF");
  // A wrong key still gives 32 digits beside the failing status.
  EXPECT_EQ(Post("vYkFunct=BLOCK_READ_PK&authMode=97&blockAddress=4&key1=1&key2=2&key3=3&"
                 "key4=4&key5=5&key6=6"),
            Json("14", "AUTH_ERROR", "BLOCK_READ_PK", std::string(32, '0')));
  // GET_BLOCK_READ: BLOCK_ADDRESS with the transport key, key A.
  server_->ClearSimLog();
  EXPECT_EQ(Post("vYkFunct=GET_BLOCK_READ"),
            Json("0", "ZQ_OK", "GET_BLOCK_READ", "000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(server_->SimLog().at(0).substr(0, 45), "BlockRead_PK block=4 auth=96 key=FFFFFFFFFFFF");
  // The key index is reduced to a byte; the key is handed over as given.
  EXPECT_EQ(Post("vYkFunct=READER_KEY_WRITE&key1=1&key2=2&key3=3&key4=4&key5=5&key6=6&"
                 "key_index=259"),
            Json("0", "ZQ_OK", "READER_KEY_WRITE"));
  // 259 - 256 = 3, so the index wraps instead of being refused.
  EXPECT_EQ(server_->SimLog().back(), "ReaderKeyWrite key=010203040506 index=3 -> 0");
  // 40 fits in a byte and is not changed by the reduction. It yields status 7 in a full reply,
  // unlike a parameter failure, which has an empty body.
  EXPECT_EQ(Post("vYkFunct=READER_KEY_WRITE&key_index=40" + kKeyFF),
            Json("7", "MAX_KEY_INDEX_EXCEEDED", "READER_KEY_WRITE"));
}

TEST_F(CommandsTest, BlockAddressFromConfiguration) {
  // Missing, empty and not a number are treated alike. None stops the start; the failure appears
  // when GET_BLOCK_READ needs the address, and the simulator is not called.
  for (const char* entry :
       {"", "<e key=\"BLOCK_ADDRESS\"></e>", "<e key=\"BLOCK_ADDRESS\">four</e>"}) {
    ServerOptions options;
    options.constants =
        "<constants><e key=\"SERVER_PORT\">{PORT}</e><e key=\"RESPONSE_TYPE\">"
        "JSON</e>" +
        std::string(entry) + "</constants>";
    ServerProcess server(options);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(BodyOf(server.PostForm("vYkFunct=GET_BLOCK_READ")), "") << entry;
    EXPECT_EQ(server.Stdout(), "SERVER START\n'BLOCK_ADDRESS'\n") << entry;
    EXPECT_TRUE(server.SimLog().empty());
  }
}

TEST_F(CommandsTest, TagAccessPagesOrderAndPause) {
  // The expected pages are the fourth and third from the end of each kind. Protection 0 writes FF
  // as AUTH0 whatever the address, 1 writes the address with ACCESS 00, and 2 writes it with
  // ACCESS 80. The address is reduced to a byte, 260 to 04, and protection 7 gives the same bytes
  // as 0.
  const struct {
    const char* kind;
    const char* form;
    const char* first;  // "page data"
    const char* second;
  } cases[] = {
      {"ntag213", "protection=0&protection_address=4", "41 000000FF", "42 00000000"},
      {"ntag215", "protection=2&protection_address=4", "131 00000004", "132 80000000"},
      {"ntag216", "protection=1&protection_address=260", "227 00000004", "228 00000000"},
      {"ul21", "protection=7&protection_address=-1", "37 000000FF", "38 00000000"},
  };
  for (const auto& c : cases) {
    StartWith(std::string("reader open\ncard t ") + c.kind + "\nfield t\n");
    EXPECT_EQ(Post(std::string("vYkFunct=WRITE_CARD_ACCESS") + kKeyFF + "&authMode=96&" + c.form),
              Json("0", "ZQ_OK", "WRITE_CARD_ACCESS"));
    const auto log = server_->TimedSimLog();
    // One type query and two writes; the query has to come first because the page numbers depend
    // on the kind.
    ASSERT_EQ(log.size(), 3u) << c.kind;
    // The type is copied from the line under test, so this checks the call and its status, not the
    // type's value.
    EXPECT_EQ(log[0].second, "GetQuorinCardType -> 0 type=" +
                                 Field(log[0].second, "type"));  // the type query comes first
    for (const auto& [index, expected] : {std::pair{1, c.first}, std::pair{2, c.second}}) {
      const std::string& line = log[index].second;
      const std::string page_data = Field(line, "block") + " " + Field(line, "data").substr(0, 8);
      EXPECT_EQ(page_data, expected) << line;
      // A page takes only the first four of the 16 bytes handed over, so the other twelve, 24
      // digits, must be zeros.
      EXPECT_EQ(Field(line, "data").substr(8), std::string(24, '0'));
      EXPECT_EQ(Field(line, "key"), "FFFFFFFFFFFF");
      EXPECT_EQ(Field(line, "auth"), "96");
    }
    // The first member of a log entry is its time; the lower bound holds between the two writes,
    // not before the first.
    EXPECT_GE(log[2].first - log[1].first, 240'000) << "the pause between AUTH0 and ACCESS";
  }
}

TEST_F(CommandsTest, TagPasswordPages) {
  StartWith("reader open\ncard t ul11\nfield t\n");
  EXPECT_EQ(Post("vYkFunct=CARD_KEY_WRITE" + kKeyFF +
                 "&new_key1=1&new_key2=2&new_key3=3&new_key4=260&new_key5=170&new_key6=-1"
                 "&authMode=96"),
            Json("0", "ZQ_OK", "CARD_KEY_WRITE"));
  const auto log = server_->TimedSimLog();
  ASSERT_EQ(log.size(), 3u);
  // An ul11 ends at page 19, so the password goes to page 18 and PACK to page 19. The first four
  // new key bytes form the password, with 260 reduced to 04; the last two, 170 and -1, give AA FF,
  // followed by two zero bytes.
  EXPECT_EQ(Field(log[1].second, "block"), "18");
  EXPECT_EQ(Field(log[1].second, "data"), "01020304" + std::string(24, '0'));
  EXPECT_EQ(Field(log[2].second, "block"), "19");
  EXPECT_EQ(Field(log[2].second, "data"), "AAFF0000" + std::string(24, '0'));
  EXPECT_LT(log[2].first - log[1].first, 100'000) << "no pause for the key write";
}

TEST_F(CommandsTest, TagWritesStopAtTheFirstFailure) {
  const std::string key_write = "vYkFunct=CARD_KEY_WRITE" + kKeyFF +
                                "&new_key1=1&new_key2=2&new_key3=3&new_key4=4&new_key5=5"
                                "&new_key6=6&authMode=96";
  const std::string access =
      "vYkFunct=WRITE_CARD_ACCESS" + kKeyFF + "&authMode=96&protection=1&protection_address=4";
  // writes counts the attempts, the failing one included. With status=0,4 the first write succeeds
  // and the second fails, so 2 are logged and the second status is reported. Types 0 and 5 arrive
  // with status 0, yet the command answers 17 and writes nothing.
  const struct {
    const char* scenario;
    const char* form_kind;
    const char* status;
    const char* name;
    std::size_t writes;
  } cases[] = {
      {"force BlockWrite_PK status=14\n", "key", "14", "AUTH_ERROR", 1},
      {"force BlockWrite_PK status=14\n", "access", "14", "AUTH_ERROR", 1},
      {"force BlockWrite_PK status=0,4\n", "key", "4", "WRITING_ERROR", 2},
      {"force GetQuorinCardType status=8\n", "key", "8", "NO_CARD", 0},
      {"force GetQuorinCardType status=8\n", "access", "8", "NO_CARD", 0},
      {"force GetQuorinCardType status=0 type=0\n", "key", "17", "UNSUPPORTED_CARD_TYPE", 0},
      {"force GetQuorinCardType status=0 type=5\n", "access", "17", "UNSUPPORTED_CARD_TYPE", 0},
  };
  StartWith("reader open\n");
  for (const auto& c : cases) {
    // The forced lines follow a scenario with a usable tag, so the failure comes from them and not
    // from an empty field.
    server_->SetScenario(std::string("reader open\ncard t ntag213\nfield t\n") + c.scenario);
    server_->ClearSimLog();
    const bool is_key = std::string(c.form_kind) == "key";
    const std::string command = is_key ? "CARD_KEY_WRITE" : "WRITE_CARD_ACCESS";
    EXPECT_EQ(Post(is_key ? key_write : access), Json(c.status, c.name, command)) << c.scenario;
    std::size_t writes = 0;
    // Adds 1 for each line that starts with the name, which leaves the type query out of the
    // count.
    for (const auto& line : server_->SimLog()) writes += line.rfind("BlockWrite_PK", 0) == 0;
    EXPECT_EQ(writes, c.writes) << c.scenario;
  }
}

TEST_F(CommandsTest, TagParametersAreCheckedBeforeTheReader) {
  StartWith("reader open\ncard t ntag213\nfield t\n");
  // The forms fail in turn on a missing protection, one that is not a number, a missing new_key6
  // and a missing key2. A command must find this out before the type query, or the log would not
  // be empty.
  for (const std::string& form :
       {"vYkFunct=WRITE_CARD_ACCESS" + kKeyFF + "&authMode=96&protection_address=4",
        "vYkFunct=WRITE_CARD_ACCESS" + kKeyFF + "&authMode=96&protection=x&protection_address=4",
        "vYkFunct=CARD_KEY_WRITE" + kKeyFF +
            "&new_key1=1&new_key2=2&new_key3=3&new_key4=4&new_key5=5&authMode=96",
        std::string("vYkFunct=CARD_KEY_WRITE&key1=1&new_key1=1&new_key2=2&new_key3=3&new_key4=4&"
                    "new_key5=5&new_key6=6&authMode=96")}) {
    EXPECT_EQ(Post(form), "") << form;
  }
  EXPECT_TRUE(server_->SimLog().empty());
  EXPECT_EQ(Failures().substr(0, 13), "'protection'\n");
  EXPECT_NE(Failures().find("'new_key6'\n"), std::string::npos);
  EXPECT_NE(Failures().find("'key2'\n"), std::string::npos);
}

// GET /version tells a page which service it talks to, under the same rule as the commands, and
// never reaches the reader.
TEST(VersionTest, PagesLearnTheVersionTheServerHeaderNames) {
  ServerOptions listed;
  listed.constants =
      "<constants>\n  <entry key=\"SERVER_PORT\">{PORT}</entry>\n"
      "  <entry key=\"ALLOWED_ORIGINS\">https://shop.example</entry>\n</constants>\n";
  const struct {
    ServerOptions options;
    const char* origin;
    const char* status;
    const char* allow_origin;
  } cases[] = {
      {ServerOptions(), "https://any.example", "HTTP/1.0 200 OK", "*"},
      {listed, "https://shop.example", "HTTP/1.0 200 OK", "https://shop.example"},
      {listed, "https://other.example", "HTTP/1.0 403 Forbidden", ""},
  };
  for (const auto& c : cases) {
    ServerProcess server(c.options);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string reply = server.Exchange(
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nOrigin: " + c.origin + "\r\n\r\n");
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << c.origin;
    EXPECT_TRUE(server.SimLog().empty()) << c.origin;
    if (std::string(c.allow_origin).empty()) continue;
    EXPECT_NE(HeadOf(reply).find(std::string("\r\nAccess-Control-Allow-Origin: ") + c.allow_origin +
                                 "\r\n"),
              std::string::npos)
        << reply;
    std::smatch server_version;
    const std::string head = HeadOf(reply);
    ASSERT_TRUE(
        std::regex_search(head, server_version, std::regex("Server: vyk-server/([0-9.]+)")));
    EXPECT_EQ(BodyOf(reply), "{\"version\":\"" + server_version[1].str() + "\"}");
  }
}

}  // namespace
}  // namespace vyk::test
