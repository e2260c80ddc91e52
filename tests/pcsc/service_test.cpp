// vyk-server with the PC/SC library in the reader library's place, pcscd with vpcd's virtual
// reader behind it and our virtual card in its field: the stories a person tries with a real
// PC/SC reader, through the service.
#include <gtest/gtest.h>

#include <cstdlib>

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

class PcscServiceTest : public ::testing::Test {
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
  std::string Do(const std::string& form) { return Outcome(server_->PostForm(form)); }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(PcscServiceTest, ClassicIdentityAndBlocksWithKeys) {
  vcard::VirtualCard card = Classic();
  const pcsc::test::CardInField in_field(card);
  const std::string key_ff = Key(255, 255, 255, 255, 255, 255);
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK B5614E90");
  EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 32");
  EXPECT_EQ(Do("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=5&data=CAFE+BABE+0102" + key_ff),
            "ZQ_OK");
  EXPECT_EQ(Do("vYkFunct=BLOCK_READ_PK&authMode=97&blockAddress=5" + key_ff),
            "ZQ_OK cafebabe010200000000000000000000");
  EXPECT_EQ(Do("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=5" + Key(1, 2, 3, 4, 5, 6)),
            "AUTH_ERROR 00000000000000000000000000000000");
  EXPECT_EQ(
      Do("vYkFunct=BLOCK_WRITE_PK&authMode=97&blockAddress=6&data=01" + Key(0, 0, 0, 0, 0, 0)),
      "AUTH_ERROR");
  EXPECT_EQ(Do("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=7&data=00" + key_ff),
            "FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER");
  EXPECT_EQ(Do("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=64" + key_ff),
            "MAX_ADDRESS_EXCEEDED 00000000000000000000000000000000");
  EXPECT_EQ(Do("vYkFunct=GET_BLOCK_READ").substr(0, 5), "ZQ_OK");
}

TEST_F(PcscServiceTest, TagPasswordAndProtection) {
  vcard::VirtualCard card = Tag();
  const pcsc::test::CardInField in_field(card);
  const std::string factory = Key(255, 255, 255, 255, 0, 0);
  const std::string mine = Key(1, 2, 3, 4, 0xAA, 0xBB);
  const std::string write_page5 =
      "vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=5&data=11223344";
  const std::string read_page5 = "vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=5";

  EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 8");
  EXPECT_EQ(Do("vYkFunct=CARD_KEY_WRITE" + factory +
               "&new_key1=1&new_key2=2&new_key3=3&new_key4=4&new_key5=170&new_key6=187"
               "&authMode=96"),
            "ZQ_OK");
  EXPECT_EQ(
      Do("vYkFunct=WRITE_CARD_ACCESS" + mine + "&authMode=96&protection=1&protection_address=4"),
      "ZQ_OK");
  EXPECT_EQ(Do(write_page5 + factory), "AUTH_ERROR");
  EXPECT_EQ(Do(write_page5 + mine), "ZQ_OK");
  EXPECT_EQ(Do(read_page5 + factory).substr(0, 14), "ZQ_OK 11223344");
  EXPECT_EQ(Do("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=3&data=00" + factory), "ZQ_OK");

  EXPECT_EQ(
      Do("vYkFunct=WRITE_CARD_ACCESS" + mine + "&authMode=96&protection=2&protection_address=4"),
      "ZQ_OK");
  EXPECT_EQ(Do(read_page5 + factory).substr(0, 10), "AUTH_ERROR");
  EXPECT_EQ(Do(read_page5 + mine).substr(0, 14), "ZQ_OK 11223344");
  EXPECT_EQ(
      Do("vYkFunct=WRITE_CARD_ACCESS" + factory + "&authMode=96&protection=0&protection_address=4"),
      "AUTH_ERROR");
  // What the tag holds, seen from its side.
  const std::vector<uint8_t> pwd = card.card().memory();
  EXPECT_EQ(sim::ToHex(pwd.data() + std::size_t{43} * 4, 4), "01020304");
  EXPECT_EQ(sim::ToHex(pwd.data() + std::size_t{42} * 4, 4), "80000000");
}

// NDEF through PC/SC: the tag's pages through FF B0 / FF D6, its lock bits honoured.
TEST_F(PcscServiceTest, NdefMessageOnATag) {
  vcard::VirtualCard card = Tag();
  const pcsc::test::CardInField in_field(card);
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
  vcard::VirtualCard card = Classic();
  const pcsc::test::CardInField in_field(card);
  EXPECT_EQ(Do("vYkFunct=NDEF_READ"), "UNSUPPORTED_CARD_TYPE");
  EXPECT_EQ(Do("vYkFunct=NDEF_WRITE&data=D101015500"), "UNSUPPORTED_CARD_TYPE");
}

TEST_F(PcscServiceTest, EmptyFieldAndCardsSwapped) {
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "NO_CARD");
  EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "NO_CARD 0");
  EXPECT_EQ(
      Do("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=4" + Key(255, 255, 255, 255, 255, 255)),
      "NO_CARD 00000000000000000000000000000000");
  vcard::VirtualCard tag = Tag();
  vcard::VirtualCard classic = Classic();
  {
    const pcsc::test::CardInField in_field(tag);
    EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK 04A10BFF112233");
    EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 8");
  }
  {
    const pcsc::test::CardInField in_field(classic);
    EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK B5614E90");
    EXPECT_EQ(Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 32");
  }
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_EX"), "NO_CARD");
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_LAST_EX"), "ZQ_OK B5614E90");
  EXPECT_EQ(Do("vYkFunct=READER_UI_SIGNAL&iLightMode=1&iSoundMode=1"), "COMMAND_NOT_SUPPORTED");
  EXPECT_EQ(Do("vYkFunct=CLOSE_PORT"), "ZQ_OK");
  EXPECT_EQ(Do("vYkFunct=GET_CARD_ID_LAST_EX"), "READER_PORT_NOT_OPENED");
}

}  // namespace
}  // namespace vyk::test
