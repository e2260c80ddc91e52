// The reader stories (tests/support/reader_stories.h) on the simulator, through the service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/reader_stories.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

class SimulatorStoriesTest : public ::testing::Test, public StoryReader {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.scenario =
        "reader closed\ncard tag ntag213 uid=04A10BFF112233\n"
        "card classic classic1k uid=B5614E90\nfield none\n";
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->Start());
    ASSERT_EQ(Do("vYkFunct=OPEN_PORT"), "ZQ_OK");
  }
  void Field(const std::string& card) override { server_->SetField(card); }
  // scripts/sim-card.sh on this service's scenario and field files, as a person runs it.
  int SimCard(const std::string& arguments) const {
    const std::string command =
        "VYK_SIM_SCENARIO='" + server_->dir() + "/scenario.txt' VYK_SIM_FIELD='" + server_->dir() +
        "/field.txt' bash '" VYK_SIM_CARD_SCRIPT "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  std::string Do(const std::string& form) override { return Outcome(server_->PostForm(form)); }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(SimulatorStoriesTest, ClassicBlockWrittenThenReadBack) {
  ClassicBlockWrittenThenReadBack(*this);
}

TEST_F(SimulatorStoriesTest, TagPasswordAndProtection) { TagPasswordAndProtection(*this); }

TEST_F(SimulatorStoriesTest, CardsSwappedWhileTheServiceRuns) {
  CardsSwappedWhileTheServiceRuns(*this);
}

// The script's cards while a page has the reader open: added ones come into the field and the
// port stays open.
TEST_F(SimulatorStoriesTest, SimCardScriptAddsAndPutsCards) {
  ASSERT_EQ(SimCard("add ntag215 sticker uid=04C0FFEE123456"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK 04C0FFEE123456");
  EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 9");
  ASSERT_EQ(SimCard("add classic4k"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 33");
  ASSERT_EQ(SimCard("put classic"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK B5614E90");
  ASSERT_EQ(SimCard("put sticker"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK 04C0FFEE123456");
  ASSERT_EQ(SimCard("remove"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "NO_CARD");
  // Refused before anything is written: an unknown kind or card, a name taken.
  for (const char* wrong : {"add ntag999", "put ghost", "add ul11 sticker", "add ul11 uid=0102"}) {
    EXPECT_NE(SimCard(wrong), 0) << wrong;
  }
  ASSERT_EQ(SimCard("put tag"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK 04A10BFF112233");
}

// A card taken away mid-write, and put back: the write that finds it gone answers NO_CARD, the
// ones before it are kept, and after "back" it is written again as ever.
TEST_F(SimulatorStoriesTest, SimCardScriptPullsACardMidWriteAndPutsItBack) {
  ASSERT_EQ(SimCard("put tag"), 0);
  ASSERT_EQ(SimCard("pull 2"), 0);
  const std::string write =
      "vYkFunct=BLOCK_WRITE_PK&authMode=96&key1=255&key2=255&key3=255&"
      "key4=255&key5=255&key6=255&data=11223344&blockAddress=";
  EXPECT_EQ(Do(write + "5"), "ZQ_OK");
  EXPECT_EQ(Do(write + "6"), "NO_CARD");
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "NO_CARD");
  ASSERT_EQ(SimCard("back"), 0);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK 04A10BFF112233");
  EXPECT_EQ(Do(write + "6"), "ZQ_OK");
  EXPECT_EQ(Do(write + "7"), "ZQ_OK");
  for (const char* wrong : {"pull", "pull 0", "pull x", "back 1"})
    EXPECT_NE(SimCard(wrong), 0) << wrong;
}

}  // namespace
}  // namespace vyk::test
