#include "reader/reader_library.h"

#include "reader/library_paths.h"

namespace vyk {

std::optional<std::string> PlatformLibFile(const PlatformFacts& facts) {
  using Os = PlatformFacts::Os;
  switch (facts.os) {
    case Os::kWindows:
      return std::string(facts.pointer_bits == 32 ? kLibraryWindowsX86 : kLibraryWindowsX8664);
    case Os::kLinux:
      // ARM is recognised by the machine name before the word size is looked at.
      if (facts.machine.rfind("arm", 0) == 0) return std::string(kLibraryLinuxArmHf);
      return std::string(facts.pointer_bits == 32 ? kLibraryLinuxX86 : kLibraryLinuxX8664);
    case Os::kMacos:
      return std::string(kLibraryMacos);
    case Os::kOther:
      break;
  }
  return std::nullopt;
}

std::unique_ptr<ReaderLibrary> LoadPlatformLibrary() {
  const auto path = PlatformLibFile(CurrentPlatform());
  if (!path) return nullptr;
  return LoadReaderLibrary(*path);
}

}  // namespace vyk
