#include "service/access/origin_decisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vyk {
namespace {

constexpr OriginDecision kAllow = OriginDecision::kAllow;
constexpr OriginDecision kAllowRead = OriginDecision::kAllowRead;
constexpr OriginDecision kDeny = OriginDecision::kDeny;

TEST(OriginsFileTest, LinesAsAPersonWritesThem) {
  const struct {
    std::string text;
    OriginDecisionList decisions;
  } cases[] = {
      {"", {}},
      {"# only a comment\n\n   \n", {}},
      // In the order written: the oldest first.
      {"deny https://b.example\nallow https://a.example",
       {{"https://b.example", kDeny}, {"https://a.example", kAllow}}},
      // Windows line ends, tabs, the browser's form of an origin, a later line winning.
      {"\tallow\tHTTPS://A.example:443 \r\nallow https://b.example\ndeny https://a.example\r\n",
       {{"https://b.example", kAllow}, {"https://a.example", kDeny}}},
      {"allow http://[::1]:3000\n", {{"http://[::1]:3000", kAllow}}},
      // As editors save it: a byte order mark, comments after an entry, keywords in capitals.
      {"\xEF\xBB\xBF"
       "ALLOW https://a.example # the shop\r\nDeny https://b.example#x\n",
       {{"https://a.example", kAllow}, {"https://b.example", kDeny}}},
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
      {"allows https://a.example", "line 1: not \"allow <origin>\""},
      {"allow http://[::1%\"]\n", "line 1: not an origin"},
      {"\xFF\xFE"
       "a\0l\0",
       "the file is UTF-16, which is not supported; save it as UTF-8"},
      {std::string("a\0l\0l\0o\0w\0", 10),
       "the file is UTF-16, which is not supported; save it as UTF-8"},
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
    // The test's name is part of the folder's name, so tests of this fixture running at the same
    // time do not delete each other's files.
    folder_ =
        std::filesystem::temp_directory_path() /
        ("vyk-decisions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left, since a leftover origins.txt would be
    // loaded as decisions.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "origins.txt").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void WriteFile(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string ReadTarget() const {
    std::ifstream file(folder_ / "target", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // The names in the folder but the links planted there ("origins.txt.new").
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (!entry.is_symlink()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(OriginDecisionsTest, ABurstOfNewSitesCannotPushOutTheOnesThatAsked) {
  using Pending = OriginDecisions::Pending;
  OriginDecisions decisions(path_);  // no file yet: no decisions
  EXPECT_TRUE(decisions.decided().empty());
  const auto start = OriginDecisions::Clock::time_point() + std::chrono::hours(1);
  const auto site = [](int i) { return "https://s" + std::to_string(i) + ".example"; };
  int next = 0;
  // Minute by minute, at most kMaxNewPendingPerMinute new ones; the others are refused.
  for (int minute = 0; decisions.pending().size() < OriginDecisions::kMaxPending; ++minute) {
    const auto now = start + std::chrono::minutes(minute);
    for (std::size_t i = 0; i < OriginDecisions::kMaxNewPendingPerMinute; ++i) {
      EXPECT_EQ(decisions.NotePending(site(next++), now), Pending::kNew);
    }
    const bool full = decisions.pending().size() == OriginDecisions::kMaxPending;
    EXPECT_EQ(decisions.NotePending(site(next++), now + std::chrono::seconds(59)),
              full ? Pending::kFull : Pending::kTooFast);
  }
  const auto later = start + std::chrono::minutes(10);
  EXPECT_EQ(decisions.NotePending("https://late.example", later), Pending::kFull);
  EXPECT_EQ(decisions.pending().size(), OriginDecisions::kMaxPending);
  EXPECT_EQ(decisions.pending().back(), site(0));
  // Asking again moves a site to the front, without a second console line.
  EXPECT_EQ(decisions.NotePending(site(0), later), Pending::kAlready);
  EXPECT_EQ(decisions.pending().front(), site(0));
  // A decision makes room.
  decisions.Decide(site(1), kDeny);
  EXPECT_EQ(decisions.NotePending("https://late.example", later), Pending::kNew);
  EXPECT_EQ(decisions.List(), (OriginDecisionList{{site(1), kDeny}}));
  // Nobody decided on the others: an hour after they came, they are gone.
  // The first three minutes' 30 (one of them decided) go; those of the next two and the late one
  // stay.
  decisions.ExpirePending(start + OriginDecisions::kPendingLife + std::chrono::seconds(150));
  EXPECT_EQ(decisions.pending().size(), 21u);
  decisions.ExpirePending(later + OriginDecisions::kPendingLife);
  EXPECT_TRUE(decisions.pending().empty());
}

// A site's subdomains share one pending place: the most recent one to ask holds it.
TEST_F(OriginDecisionsTest, SubdomainsShareTheirSitesPendingPlace) {
  using Pending = OriginDecisions::Pending;
  OriginDecisions decisions(path_);
  const auto now = OriginDecisions::Clock::time_point() + std::chrono::hours(1);
  EXPECT_EQ(decisions.NotePending("https://real.example", now), Pending::kNew);
  for (const char* origin : {"https://a.evil.example.co.uk", "https://b.evil.example.co.uk:8443",
                             "http://evil.example.co.uk", "https://b.evil.example.co.uk:8443"}) {
    decisions.NotePending(origin, now);
  }
  EXPECT_EQ(decisions.pending(),
            (std::deque<std::string>{"https://b.evil.example.co.uk:8443", "https://real.example"}));
  // A public suffix's other names are other sites.
  EXPECT_EQ(decisions.NotePending("https://other.co.uk", now), Pending::kNew);
  EXPECT_EQ(decisions.pending().size(), 3u);
}

TEST_F(OriginDecisionsTest, TheOldestDecisionsAreForgottenBeyondTheirLimit) {
  const auto site = [](std::size_t i) { return "https://s" + std::to_string(i) + ".example"; };
  std::string text;
  for (std::size_t i = 0; i < OriginDecisions::kMaxDecisions + 2; ++i) {
    text += "deny " + site(i) + "\n";
  }
  WriteFile(text);
  OriginDecisions decisions(path_);
  EXPECT_EQ(decisions.forgotten(), 2u);
  EXPECT_EQ(decisions.decided().size(), OriginDecisions::kMaxDecisions);
  EXPECT_FALSE(decisions.Find(site(1)));
  // Deciding again on a site makes it the most recent.
  decisions.Decide(site(2), kAllow);
  EXPECT_EQ(decisions.Decide("https://new.example", kAllow).forgotten,
            std::vector<std::string>{site(3)});
  const OriginDecisionList list = OriginDecisions(path_).List();
  ASSERT_EQ(list.size(), OriginDecisions::kMaxDecisions);
  EXPECT_EQ(list.front().origin, site(4));
  EXPECT_EQ(list[list.size() - 2], (DecidedOrigin{site(2), kAllow}));
  EXPECT_EQ(list.back().origin, "https://new.example");
}

TEST_F(OriginDecisionsTest, DecisionsAreWrittenWholeAndReadBack) {
  {
    OriginDecisions decisions(path_);
    decisions.NotePending("https://a.example", OriginDecisions::Clock::now());
    decisions.Decide("https://a.example", kAllow);
    decisions.Decide("https://b.example", kDeny);
    decisions.Decide("https://c.example", kAllow);
    decisions.Decide("https://c.example", std::nullopt);
    EXPECT_TRUE(decisions.pending().empty());
    ASSERT_NE(decisions.Allowed("https://a.example"), nullptr);
    EXPECT_EQ(decisions.Allowed("https://b.example"), nullptr);
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"origins.txt"});
  const OriginDecisions read(path_);
  EXPECT_EQ(read.List(),
            (OriginDecisionList{{"https://a.example", kAllow}, {"https://b.example", kDeny}}));
}

TEST_F(OriginDecisionsTest, AFileThatCannotBeReplacedChangesNothing) {
  OriginDecisions decisions(path_);
  decisions.Decide("https://a.example", kAllow);
  // A folder where the file was: the rename fails, and the new file is removed.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  std::filesystem::create_directory(path_ + "/x");
  EXPECT_THROW(decisions.Decide("https://b.example", kAllow), OriginsFileError);
  EXPECT_EQ(decisions.Find("https://b.example"), std::nullopt);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"origins.txt"});
}

TEST_F(OriginDecisionsTest, AnUnreadableFileStopsTheStart) {
  // A folder at this path exists but cannot be read as a file. That is an error, unlike a missing
  // file, which means no decisions.
  std::filesystem::create_directory(path_);
  EXPECT_THROW(OriginDecisions{path_}, OriginsFileError);
}

TEST_F(OriginDecisionsTest, PlantedLinksAreNeverFollowed) {
  const std::filesystem::path target = folder_ / "target";
  // A link as the file itself, even to a good file, stops the start with a clear message.
  WriteFile("allow https://a.example\n");
  std::filesystem::rename(path_, target);
  std::filesystem::create_symlink(target, path_);
  try {
    OriginDecisions{path_};
    ADD_FAILURE() << "a link was taken";
  } catch (const OriginsFileError& e) {
    EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << e.what();
  }
  std::filesystem::remove(path_);

  // Links where the new file could be written, the old fixed name and the new ones alike: one
  // to a file, one dangling. A start removes the leftovers; neither target is touched.
  std::filesystem::create_symlink(target, path_ + ".new");
  std::filesystem::create_symlink(folder_ / "nowhere", path_ + ".new-0123");
  OriginDecisions decisions(path_);
  EXPECT_FALSE(std::filesystem::is_symlink(path_ + ".new-0123"));
  decisions.Decide("https://b.example", kDeny);
  EXPECT_EQ(ReadTarget(), "allow https://a.example\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(OriginDecisions(path_).List(), (OriginDecisionList{{"https://b.example", kDeny}}));
}

}  // namespace
}  // namespace vyk
