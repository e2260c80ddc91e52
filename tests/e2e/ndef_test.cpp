// NDEF_READ, NDEF_WRITE and NDEF_LOCK end to end on every simulated tag kind and on MAD-formatted
// Classic cards: round trips, refusals that write nothing, and a card pulled away mid-write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

// Upper case matters: the tests compare this text directly with what a read returns. Taking each
// byte as unsigned char keeps 0xD1 at 209, so the shift gives index 13 and not a negative one.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 0x0F];
  }
  return text;
}

// A short well-known record alone in its message: header D1, type length 1, payload length.
std::string Record(char type, const std::string& payload) {
  return Hex(std::string{'\xD1', '\x01', static_cast<char>(payload.size()), type} + payload);
}
// A text record with a 4-byte payload length.
std::string LongText(std::size_t size) {
  const std::size_t payload = size + 3;
  std::string bytes{'\xC1', '\x01'};
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(payload >> shift & 0xFF);
  // The literal is split after \x02 because "e" is a hex digit and would otherwise become part of
  // the escape.
  return Hex(bytes +
             "T\x02"
             "en" +
             std::string(size, 'x'));
}
std::string Url(const std::string& rest) { return Record('U', "\x04" + rest); }
// The leading 02 is the length of the language code "en". With the four header bytes, a text of n
// characters makes a record of n + 7 bytes.
std::string Text(const std::string& text) {
  return Record('T',
                "\x02"
                "en" +
                    text);
}

// Used to send hex digits in lower case. The unsigned char parameter keeps std::tolower within the
// range it is defined for.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The space after the name makes it match whole, so a longer function name with the same start
// isn't counted.
int Count(const std::vector<std::string>& log, const std::string& function) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.rfind(function + " ", 0) == 0;
  }));
}

// "plain" has no ndef line, which leaves it the unformatted Classic card that the refusal cases
// need. No field is set here; each test chooses its card.
const char* const kCards =
    "reader open\n"
    "card n213 ntag213\ncard n215 ntag215\ncard n216 ntag216\ncard u11 ul11\ncard u21 ul21\n"
    "card c1k classic1k\ncard c4k classic4k\ncard plain classic1k\n"
    "ndef c1k\nndef c4k\n";

class NdefTest : public ::testing::Test {
 protected:
  void Start(const std::string& scenario) {
    ServerOptions options;
    options.scenario = scenario;
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }
  // The tests compare the outcome as one string: the status name, followed by a space and the
  // message in hex when a read finds one. A bare "ZQ_OK" from a read means an empty message.
  std::string Post(const std::string& form) { return Outcome(server_->PostForm(form)); }
  std::string Read() { return Post("vYkFunct=NDEF_READ"); }
  std::string Write(const std::string& hex) { return Post("vYkFunct=NDEF_WRITE&data=" + hex); }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(NdefTest, UrlAndTextRoundTripOnEveryKind) {
  Start(kCards);
  const struct {
    const char* card;
    const char* first_read;  // before any write
  } cases[] = {
      {"n213", "ZQ_OK"},
      {"n215", "ZQ_OK"},
      {"n216", "ZQ_OK"},
      {"u11", "UNSUPPORTED_CARD_TYPE"},
      {"u21", "UNSUPPORTED_CARD_TYPE"},
      {"c1k", "ZQ_OK"},
      {"c4k", "ZQ_OK"},
  };
  for (const auto& c : cases) {
    server_->SetField(c.card);
    EXPECT_EQ(Read(), c.first_read) << c.card;
    const std::string url = Url("example.com/ndef?card=" + std::string(c.card));
    EXPECT_EQ(Write(url), "ZQ_OK") << c.card;
    EXPECT_EQ(Read(), "ZQ_OK " + url) << c.card;
    const std::string text = Text("Hello from " + std::string(c.card));
    // Written in lower case and expected back in upper case, so this also checks that both are
    // accepted.
    EXPECT_EQ(Write(Lower(text)), "ZQ_OK") << c.card;
    // Cleared here so that the counts below cover this one read. They depend on the text's length:
    // "Hello from n213" is a 22-byte record, 24 with its TLV header, which fits the 12 + 16 bytes
    // of two tag reads.
    server_->ClearSimLog();
    EXPECT_EQ(Read(), "ZQ_OK " + text) << c.card;
    const std::vector<std::string> log = server_->SimLog();
    EXPECT_EQ(Count(log, "BlockWrite_PK"), 0) << c.card;
    // Tags: the capability container and 12 bytes, then one more read; Classic: the MAD (two
    // blocks, and three more on 4K) and the two blocks of the TLV.
    const int reads = std::string(c.card)[0] == 'c' ? (c.card[1] == '4' ? 7 : 4) : 2;
    EXPECT_EQ(Count(log, "BlockRead_PK"), reads) << c.card;
  }
}

TEST_F(NdefTest, RefusalsWriteNothing) {
  const std::string old_url = Url("example.com/old");
  Start(std::string(kCards) + "ndef n213 " + old_url + "\nfield n213\n");
  // The n213 holds 144 bytes: 2 go to the TLV header and 7 to the record around the text, leaving
  // 135 characters. One more, in `over`, must be refused.
  const std::string exact = Text(std::string(144 - 2 - 7, 'x'));
  const std::string over = Text(std::string(144 - 2 - 7 + 1, 'x'));
  const struct {
    const char* card;
    std::string form;
    // The malformed data are, in order, an odd number of digits, digits that aren't hex, a header
    // announcing two payload bytes where one follows, and nothing at all.
    const char* outcome;
  } cases[] = {
      {"n213", "vYkFunct=NDEF_WRITE&data=" + over, "MAX_SIZE_EXCEEDED"},
      {"n213", "vYkFunct=NDEF_WRITE&data=D10101550", "PARAMETERS_ERROR"},
      {"n213", "vYkFunct=NDEF_WRITE&data=D1010155zz", "PARAMETERS_ERROR"},
      {"n213", "vYkFunct=NDEF_WRITE&data=D101025500", "PARAMETERS_ERROR"},
      {"n213", "vYkFunct=NDEF_WRITE&data=", "PARAMETERS_ERROR"},
      {"plain", "vYkFunct=NDEF_WRITE&data=" + old_url, "UNSUPPORTED_CARD_TYPE"},
      {"plain", "vYkFunct=NDEF_READ", "UNSUPPORTED_CARD_TYPE"},
      {"c1k", "vYkFunct=NDEF_WRITE&data=" + LongText(720), "MAX_SIZE_EXCEEDED"},
      {"c1k", "vYkFunct=NDEF_LOCK", "UNSUPPORTED_CARD_TYPE"},
      {"c1k",
       "vYkFunct=NDEF_WRITE&authMode=97&key1=1&key2=2&key3=3&key4=4&key5=5&key6=6&data=" + old_url,
       "AUTH_ERROR"},
  };
  for (const auto& c : cases) {
    server_->SetField(c.card);
    server_->ClearSimLog();
    EXPECT_EQ(Post(c.form), c.outcome) << c.form;
    // The bool compares as 0 or 1: the wrong key shows up only when a block write is tried, so
    // that case logs one call and the others none.
    EXPECT_EQ(Count(server_->SimLog(), "BlockWrite_PK"), c.outcome == std::string("AUTH_ERROR"))
        << c.form;
  }
  // The old message is still there after all the refusals, and the largest one that fits then
  // replaces it.
  server_->SetField("n213");
  EXPECT_EQ(Read(), "ZQ_OK " + old_url);
  EXPECT_EQ(Write(exact), "ZQ_OK");
  EXPECT_EQ(Read(), "ZQ_OK " + exact);
  server_->SetField("none");
  EXPECT_EQ(Read(), "NO_CARD");
}

TEST_F(NdefTest, LockedTagsReadButRefuseWrites) {
  Start(std::string(kCards) + "field n216\n");
  for (const char* card : {"n216", "u21"}) {
    server_->SetField(card);
    const std::string url = Url(std::string("example.com/locked/") + card);
    ASSERT_EQ(Write(url), "ZQ_OK") << card;
    EXPECT_EQ(Post("vYkFunct=NDEF_LOCK"), "ZQ_OK") << card;
    // Cleared after the lock, so the zero below shows that the write was refused before any block
    // write was tried.
    server_->ClearSimLog();
    EXPECT_EQ(Write(Url("example.com/other")), "WRITING_ERROR") << card;
    EXPECT_EQ(Count(server_->SimLog(), "BlockWrite_PK"), 0) << card;
    EXPECT_EQ(Read(), "ZQ_OK " + url) << card;
    // Past the NDEF commands too: the pages themselves are locked.
    EXPECT_EQ(Post("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=20&data=11223344" +
                   Key(0, 0, 0, 0, 0, 0)),
              "WRITING_ERROR")
        << card;
  }
}

// The card leaves the field at each write in turn: put back, it holds the old message or none,
// never a part of the new one.
TEST_F(NdefTest, PulledMidWriteLeavesOldOrEmpty) {
  const std::string old_text = Text("the message before");
  const std::string new_text = Text(std::string(60, 'n'));
  for (const char* card : {"n213", "c1k"}) {
    // Each round pulls the card one write later, until the pull number exceeds the writes needed
    // and the command succeeds. If it took five writes, rounds 1 to 5 would fail and round 6 would
    // end the loop.
    for (int pull = 1;; ++pull) {
      const std::string scenario = std::string(kCards) + "ndef n213 " + old_text + "\nndef c1k " +
                                   old_text + "\nfield " + card + "\npull " + std::to_string(pull) +
                                   "\n";
      // One server serves both cards and all rounds; later rounds only replace its scenario.
      if (!server_) Start(scenario);
      server_->SetScenario(scenario);
      server_->SetField(card);
      const std::string written = Write(new_text);
      // Puts the pulled card back so that the read sees what the broken write left on it.
      server_->SetField(card);
      const std::string read = Read();
      if (written == "ZQ_OK") {
        EXPECT_EQ(read, "ZQ_OK " + new_text) << card;
        // Success only from round 4 on means that at least three different writes were
        // interrupted.
        EXPECT_GT(pull, 3) << card;
        break;
      }
      EXPECT_EQ(written, "NO_CARD") << card << " pull " << pull;
      EXPECT_TRUE(read == "ZQ_OK" || read == "ZQ_OK " + old_text)
          << card << " pull " << pull << ": " << read;
      // Ends the test if no round succeeds, as the loop has no limit of its own.
      ASSERT_LT(pull, 40);
    }
  }
}

}  // namespace
}  // namespace vyk::test
