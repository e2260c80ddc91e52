#include <gtest/gtest.h>

#include <string>

#include "reader/reader_library.h"

namespace vyk {
namespace {

using Os = PlatformFacts::Os;

TEST(PlatformLibTest, ChoosesTheFileForEachPlatform) {
  const struct {
    PlatformFacts facts;
    const char* path;
  } cases[] = {
      {{Os::kWindows, "", 32}, "lib/windows/x86/Tolvane-x86.dll"},
      {{Os::kWindows, "", 64}, "lib/windows/x86_64/Tolvane-x86_64.dll"},
      {{Os::kLinux, "armv7l", 32}, "lib/linux/arm-hf/libTolvane-armhf.so"},
      // The machine name is looked at before the word size.
      {{Os::kLinux, "armv8l", 64}, "lib/linux/arm-hf/libTolvane-armhf.so"},
      {{Os::kLinux, "i686", 32}, "lib/linux/x86/libTolvane-x86.so"},
      {{Os::kLinux, "x86_64", 32}, "lib/linux/x86/libTolvane-x86.so"},
      {{Os::kLinux, "x86_64", 64}, "lib/linux/x86_64/libTolvane-x86_64.so"},
      {{Os::kLinux, "aarch64", 64}, "lib/linux/x86_64/libTolvane-x86_64.so"},
      {{Os::kMacos, "x86_64", 64}, "lib/macos/x86_64/libTolvane-x86_64.dylib"},
      {{Os::kMacos, "arm64", 64}, "lib/macos/x86_64/libTolvane-x86_64.dylib"},
  };
  // As the loader is given it, --library-path prints it and the service mode makes folders by it.
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformLibFile(c.facts).value_or("none"), c.path) << c.facts.machine;
  }
  EXPECT_FALSE(PlatformLibFile({Os::kOther, "x86_64", 64}).has_value());
}

}  // namespace
}  // namespace vyk
