#include "service/http/origin_decisions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vyk {
namespace {

constexpr OriginDecision kAllow = OriginDecision::kAllow;
constexpr OriginDecision kAllowRead = OriginDecision::kAllowRead;
constexpr OriginDecision kDeny = OriginDecision::kDeny;

TEST(OriginsFileTest, LinesAsAPersonWritesThem) {
  const struct {
    std::string text;
    OriginDecisionMap decisions;
  } cases[] = {
      {"", {}},
      {"# only a comment\n\n   \n", {}},
      {"allow https://a.example\ndeny https://b.example",
       {{"https://a.example", kAllow}, {"https://b.example", kDeny}}},
      // Windows line ends, tabs, the browser's form of an origin, a later line winning.
      {"\tallow\tHTTPS://A.example:443 \r\ndeny https://a.example\r\n",
       {{"https://a.example", kDeny}}},
      {"allow http://[::1]:3000\n", {{"http://[::1]:3000", kAllow}}},
      // Reading only, and a later line changing the scope.
      {"allow-read https://a.example\nallow https://b.example\nallow-read https://b.example\n",
       {{"https://a.example", kAllowRead}, {"https://b.example", kAllowRead}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseOriginsFile(c.text), c.decisions) << c.text;
    EXPECT_EQ(ParseOriginsFile(FormatOriginsFile(c.decisions)), c.decisions) << c.text;
  }
}

TEST(OriginsFileTest, UnusableLinesAreNamed) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"allow https://a.example\nallow null\n", "line 2: not an origin"},
      {"\n\nallow https://a.example/path", "line 3: not an origin"},
      {"allow", "line 1: not an origin"},
      {"Allow https://a.example", "line 1: not \"allow <origin>\""},
      {"allow https://a.example https://b.example", "line 1: not an origin"},
      {"deny *\n", "line 1: not an origin"},
      {"allow-change https://a.example", "line 1: not \"allow <origin>\""},
      {"allow-read\n", "line 1: not an origin"},
  };
  for (const auto& c : cases) {
    try {
      ParseOriginsFile(c.text);
      ADD_FAILURE() << c.text;
    } catch (const OriginsFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

class OriginDecisionsTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("vyk-decisions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "origins.txt").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(OriginDecisionsTest, PendingKeepsTheMostRecentFifty) {
  OriginDecisions decisions(path_);  // no file yet: no decisions
  EXPECT_TRUE(decisions.decided().empty());
  for (int i = 0; i < 60; ++i) {
    EXPECT_TRUE(decisions.NotePending("https://s" + std::to_string(i) + ".example"));
  }
  EXPECT_EQ(decisions.pending().size(), OriginDecisions::kMaxPending);
  EXPECT_EQ(decisions.pending().front(), "https://s59.example");
  EXPECT_EQ(decisions.pending().back(), "https://s10.example");
  // Asking again moves a site to the front without a second console line.
  EXPECT_FALSE(decisions.NotePending("https://s10.example"));
  EXPECT_EQ(decisions.pending().front(), "https://s10.example");
  EXPECT_FALSE(std::filesystem::exists(path_));  // pending sites are not kept
}

TEST_F(OriginDecisionsTest, DecisionsAreWrittenWholeAndReadBack) {
  {
    OriginDecisions decisions(path_);
    decisions.NotePending("https://a.example");
    decisions.Decide("https://a.example", kAllow);
    decisions.Decide("https://b.example", kDeny);
    decisions.Decide("https://c.example", kAllow);
    decisions.Decide("https://c.example", std::nullopt);
    EXPECT_TRUE(decisions.pending().empty());
    ASSERT_NE(decisions.Allowed("https://a.example"), nullptr);
    EXPECT_EQ(decisions.Allowed("https://b.example"), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
  const OriginDecisions read(path_);
  EXPECT_EQ(read.decided(),
            (OriginDecisionMap{{"https://a.example", kAllow}, {"https://b.example", kDeny}}));
}

TEST_F(OriginDecisionsTest, AFileThatCannotBeWrittenChangesNothing) {
  OriginDecisions decisions(path_);
  decisions.Decide("https://a.example", kAllow);
  // A folder where the new file would go: the write fails.
  std::filesystem::create_directory(path_ + ".new");
  EXPECT_THROW(decisions.Decide("https://b.example", kAllow), OriginsFileError);
  EXPECT_EQ(decisions.Find("https://b.example"), std::nullopt);
  EXPECT_EQ(OriginDecisions(path_).decided().size(), 1u);
}

TEST_F(OriginDecisionsTest, AnUnreadableFileStopsTheStart) {
  std::filesystem::create_directory(path_);
  EXPECT_THROW(OriginDecisions{path_}, OriginsFileError);
}

}  // namespace
}  // namespace vyk
