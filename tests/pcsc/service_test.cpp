// vyk-server with the PC/SC library in the reader library's place, pcscd with vpcd's virtual
// reader behind it and our virtual card in its field: the reader stories
// (tests/support/reader_stories.h) as a person tries them with a real PC/SC reader, through the
// service, and what only a PC/SC reader shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/support/reader_stories.h"
#include "tests/support/server_process.h"
#include "vpcd_rig.h"

namespace vyk::test {
namespace {

vcard::VirtualCard Classic() {
  return vcard::VirtualCard({sim::CardKind::kClassic1K, {0xB5, 0x61, 0x4E, 0x90}, 0x08});
}

vcard::VirtualCard Tag() {
  return vcard::VirtualCard(
      {sim::CardKind::kNtag213, {0x04, 0xA1, 0x0B, 0xFF, 0x11, 0x22, 0x33}, 0x00});
}

class PcscServiceTest : public ::testing::Test, public StoryReader {
 protected:
  void SetUp() override {
    VYK_REQUIRE_PCSC_RIG();
    // The service inherits it; its library reads it at OPEN_PORT.
    setenv("VYK_PCSC_READER", pcsc::test::kVirtualReader, 1);
    // The harness installs this library in the service's folder: ours, or the one VYK_E2E_PCSC
    // names (a cross build's).
    const char* other = std::getenv("VYK_E2E_PCSC");
    setenv("VYK_E2E_SIM", other != nullptr && *other != '\0' ? other : VYK_PCSC_LIBRARY_PATH, 1);
    server_ = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    ASSERT_EQ(Do("vYkFunct=OPEN_PORT"), "ZQ_OK");
  }
  void Field(const std::string& card) override {
    in_field_.reset();
    if (card == "classic") in_field_.emplace(classic_);
    if (card == "tag") in_field_.emplace(tag_);
  }
  std::string Do(const std::string& form) override { return Outcome(server_->PostForm(form)); }

  vcard::VirtualCard classic_ = Classic();
  vcard::VirtualCard tag_ = Tag();
  std::optional<pcsc::test::CardInField> in_field_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(PcscServiceTest, ClassicBlockWrittenThenReadBack) { ClassicBlockWrittenThenReadBack(*this); }

TEST_F(PcscServiceTest, TagPasswordAndProtection) {
  TagPasswordAndProtection(*this);
  // What the tag holds, seen from its side.
  const std::vector<uint8_t> pwd = tag_.card().memory();
  EXPECT_EQ(sim::ToHex(pwd.data() + std::size_t{43} * 4, 4), "01020304");
  EXPECT_EQ(sim::ToHex(pwd.data() + std::size_t{42} * 4, 4), "80000000");
}

TEST_F(PcscServiceTest, CardsSwappedWhileTheServiceRuns) { CardsSwappedWhileTheServiceRuns(*this); }

// NDEF through PC/SC: the tag's pages through FF B0 / FF D6, its lock bits honoured.
TEST_F(PcscServiceTest, NdefMessageOnATag) {
  Field("tag");
  // https://example.com/pcsc as a URI record.
  const std::string url = "D1011155046578616D706C652E636F6D2F70637363";
  EXPECT_EQ(Do("vYkFunct=NDEF_READ"), "ZQ_OK");
  EXPECT_EQ(Do("vYkFunct=NDEF_WRITE&data=" + url), "ZQ_OK");
  EXPECT_EQ(Do("vYkFunct=NDEF_READ"), "ZQ_OK " + url);
  EXPECT_EQ(Do("vYkFunct=NDEF_LOCK"), "ZQ_OK");
  EXPECT_EQ(Do("vYkFunct=NDEF_WRITE&data=D101015500"), "WRITING_ERROR");
  EXPECT_EQ(Do("vYkFunct=NDEF_READ"), "ZQ_OK " + url);
}

TEST_F(PcscServiceTest, NdefOnAnUnformattedClassicCard) {
  Field("classic");
  EXPECT_EQ(Do("vYkFunct=NDEF_READ"), "UNSUPPORTED_CARD_TYPE");
  EXPECT_EQ(Do("vYkFunct=NDEF_WRITE&data=D101015500"), "UNSUPPORTED_CARD_TYPE");
}

// No rig needed: whether pcscd runs or not, no reader has this name. The journal then names the
// library that could not open the reader, and the library says why.
TEST(PcscServiceWithoutReader, OpenPortFailureNamesTheLibrary) {
  setenv("VYK_PCSC_READER", "no reader is called so", 1);
  const char* other = std::getenv("VYK_E2E_PCSC");
  setenv("VYK_E2E_SIM", other != nullptr && *other != '\0' ? other : VYK_PCSC_LIBRARY_PATH, 1);
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string line = "OPEN_PORT: CAN_NOT_OPEN_READER from the reader library lib/";
  EXPECT_EQ(server.Stderr().find(line), std::string::npos);
  EXPECT_EQ(Outcome(server.PostForm("vYkFunct=OPEN_PORT")), "CAN_NOT_OPEN_READER");
  const std::string why = "PC/SC reader library: no PC/SC ";
  const std::string err = server.StderrWith({line, why});
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_NE(err.find(why), std::string::npos) << err;
}

TEST_F(PcscServiceTest, LightAndSoundOnlyOnReadersThatHaveThem) {
  EXPECT_EQ(Do("vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=1"), "COMMAND_NOT_SUPPORTED");
}

}  // namespace
}  // namespace vyk::test
