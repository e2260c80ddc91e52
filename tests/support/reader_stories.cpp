/*
 * Plays three fixed dialogues against a StoryReader: reading and writing a Classic block,
 * protecting a tag with a password, and swapping cards under a running service. Field decides
 * which card is present, Do sends one form, and the returned text is compared as status followed
 * by data. Steps build on earlier ones, because cards and service keep their state within a story.
 */
#include "tests/support/reader_stories.h"

#include <gtest/gtest.h>

#include "tests/support/server_process.h"

namespace vyk::test {

void ClassicBlockWrittenThenReadBack(StoryReader& reader) {
  reader.Field("classic");
  const std::string key_ff = Key(255, 255, 255, 255, 255, 255);
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK B5614E90");
  EXPECT_EQ(reader.Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 32");
  // "+" is a space in a form body, so the data is the six bytes CA FE BA BE 01 02; the read below
  // shows the other ten of the block as zeros.
  EXPECT_EQ(
      reader.Do("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=5&data=CAFE+BABE+0102" + key_ff),
      "ZQ_OK");
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_READ_PK&authMode=97&blockAddress=5" + key_ff),
            "ZQ_OK cafebabe010200000000000000000000");
  // A failed read still carries data: 32 zero digits, the length of one block.
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=5" + Key(1, 2, 3, 4, 5, 6)),
            "AUTH_ERROR 00000000000000000000000000000000");
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_WRITE_PK&authMode=97&blockAddress=6&data=01" +
                      Key(0, 0, 0, 0, 0, 0)),
            "AUTH_ERROR");
  // Blocks 4 to 7 form sector 1, and the last one is its trailer, which a plain block write must
  // not touch.
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=7&data=00" + key_ff),
            "FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER");
  // A Classic 1K has blocks 0 to 63.
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=64" + key_ff),
            "MAX_ADDRESS_EXCEEDED 00000000000000000000000000000000");
  EXPECT_EQ(reader.Do("vYkFunct=GET_BLOCK_READ").substr(0, 5), "ZQ_OK");
}

void TagPasswordAndProtection(StoryReader& reader) {
  reader.Field("tag");
  const std::string factory = Key(255, 255, 255, 255, 0, 0);
  const std::string mine = Key(1, 2, 3, 4, 0xAA, 0xBB);
  const std::string write_page5 =
      "vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=5&data=11223344";
  const std::string read_page5 = "vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=5";

  EXPECT_EQ(reader.Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 8");
  // The key fields authorise the change and the new_key fields replace them; 170 and 187 are the
  // 0xAA and 0xBB of `mine`.
  EXPECT_EQ(reader.Do("vYkFunct=CARD_KEY_WRITE" + factory +
                      "&new_key1=1&new_key2=2&new_key3=3&new_key4=4&new_key5=170&new_key6=187"
                      "&authMode=96"),
            "ZQ_OK");
  EXPECT_EQ(reader.Do("vYkFunct=WRITE_CARD_ACCESS" + mine +
                      "&authMode=96&protection=1&protection_address=4"),
            "ZQ_OK");
  // Writing needs the new password; reading does not.
  EXPECT_EQ(reader.Do(write_page5 + factory), "AUTH_ERROR");
  EXPECT_EQ(reader.Do(write_page5 + mine), "ZQ_OK");
  // 14 characters are "ZQ_OK " and the eight digits of page 5; the following pages in the read are
  // left out.
  EXPECT_EQ(reader.Do(read_page5 + factory).substr(0, 14), "ZQ_OK 11223344");
  // Pages before the first protected one stay free.
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_WRITE_PK&authMode=96&blockAddress=3&data=00" + factory),
            "ZQ_OK");

  // Protection 2 covers reading as well, so the factory password that could read page 5 above is
  // now refused.
  EXPECT_EQ(reader.Do("vYkFunct=WRITE_CARD_ACCESS" + mine +
                      "&authMode=96&protection=2&protection_address=4"),
            "ZQ_OK");
  EXPECT_EQ(reader.Do(read_page5 + factory).substr(0, 10), "AUTH_ERROR");
  EXPECT_EQ(reader.Do(read_page5 + mine).substr(0, 14), "ZQ_OK 11223344");
  // The old password no longer changes the configuration either.
  EXPECT_EQ(reader.Do("vYkFunct=WRITE_CARD_ACCESS" + factory +
                      "&authMode=96&protection=0&protection_address=4"),
            "AUTH_ERROR");
}

void CardsSwappedWhileTheServiceRuns(StoryReader& reader) {
  reader.Field("none");
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_EX"), "NO_CARD");
  EXPECT_EQ(reader.Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "NO_CARD 0");
  // Without a card, the answers keep their shape: no UID, type 0, and a zero block.
  EXPECT_EQ(reader.Do("vYkFunct=BLOCK_READ_PK&authMode=96&blockAddress=4" +
                      Key(255, 255, 255, 255, 255, 255)),
            "NO_CARD 00000000000000000000000000000000");
  reader.Field("tag");
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK 04A10BFF112233");
  EXPECT_EQ(reader.Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 8");
  reader.Field("classic");
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_EX"), "ZQ_OK B5614E90");
  EXPECT_EQ(reader.Do("vYkFunct=GET_QUORIN_CARD_TYPE"), "ZQ_OK 32");
  reader.Field("none");
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_EX"), "NO_CARD");
  // The last UID outlives the card's removal; it is the Classic's because that was read last.
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_LAST_EX"), "ZQ_OK B5614E90");
  EXPECT_EQ(reader.Do("vYkFunct=CLOSE_PORT"), "ZQ_OK");
  // Closing the port ends this, so it has to be the final step.
  EXPECT_EQ(reader.Do("vYkFunct=GET_CARD_ID_LAST_EX"), "READER_PORT_NOT_OPENED");
}

}  // namespace vyk::test
