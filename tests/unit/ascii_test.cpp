#include "service/util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace vyk {
namespace {

// A few lengths, with one odd byte at each position.
TEST(AsciiTest, PrintableAsciiFindsAnOddByteAnywhere) {
  for (std::size_t size = 0; size <= 9; ++size) {
    const std::string plain(size, 'x');
    EXPECT_TRUE(PrintableAscii(plain)) << size;
    EXPECT_TRUE(PrintableAscii(plain, '"', ';')) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char odd : {'\0', '\x1F', '\x7F', '\x80', '\xFF', '\t', '\n'}) {
        std::string text = plain;
        text[at] = odd;
        EXPECT_FALSE(PrintableAscii(text)) << size << " " << at << " " << int{odd};
      }
      std::string text = plain;
      text[at] = ' ';
      EXPECT_TRUE(PrintableAscii(text)) << size << " " << at;
      text[at] = '~';
      EXPECT_TRUE(PrintableAscii(text, '"', ';')) << size << " " << at;
      for (const char excluded : {'"', ';'}) {
        text[at] = excluded;
        EXPECT_TRUE(PrintableAscii(text)) << size << " " << at;
        EXPECT_FALSE(PrintableAscii(text, '"', ';')) << size << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace vyk
