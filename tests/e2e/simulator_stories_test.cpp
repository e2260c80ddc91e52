// The reader stories (tests/support/reader_stories.h) on the simulator, through the service.
#include <gtest/gtest.h>

#include "tests/support/reader_stories.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

// Runs the shared reader stories against a simulated reader, with a fresh server for each test.
// The stories see only the StoryReader interface: Field changes the card in the simulated field
// and Do posts a form and reduces the reply to its outcome.
class SimulatorStoriesTest : public ::testing::Test, public StoryReader {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.scenario =
        "reader closed\ncard tag ntag213 uid=04A10BFF112233\n"
        "card classic classic1k uid=B5614E90\nfield none\n";
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->Start());
    // The scenario begins with the reader closed, so the port is opened here before a story sends
    // its commands.
    ASSERT_EQ(Do("vYkFunct=OPEN_PORT"), "ZQ_OK");
  }
  void Field(const std::string& card) override { server_->SetField(card); }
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

}  // namespace
}  // namespace vyk::test
