#include "reader/reader_library.h"

namespace vyk {

std::optional<std::string> PlatformLibPath(const PlatformFacts& facts) {
  using Os = PlatformFacts::Os;
  switch (facts.os) {
    case Os::kWindows:
      return std::string(facts.pointer_bits == 32 ? "lib//windows//x86//Tolvane-x86.dll"
                                                  : "lib//windows//x86_64//Tolvane-x86_64.dll");
    case Os::kLinux:
      // ARM is recognised by the machine name before the word size is looked at.
      if (facts.machine.rfind("arm", 0) == 0)
        return std::string("lib//linux//arm-hf//libTolvane-armhf.so");
      return std::string(facts.pointer_bits == 32 ? "lib//linux//x86//libTolvane-x86.so"
                                                  : "lib//linux//x86_64//libTolvane-x86_64.so");
    case Os::kMacos:
      return std::string("lib//macos//x86_64//libTolvane-x86_64.dylib");
    case Os::kOther:
      break;
  }
  return std::nullopt;
}

std::unique_ptr<ReaderLibrary> GetPlatformLib() {
  const auto path = PlatformLibPath(CurrentPlatform());
  if (!path) return nullptr;
  return LoadReaderLibrary(*path);
}

}  // namespace vyk
