// Loading the reader maker's native library and choosing its file for this platform.
// Everything that differs between operating systems here lives in reader_library_posix.cpp and
// reader_library_win.cpp; the rest of the service sees only this header.
#ifndef VYK_READER_READER_LIBRARY_H_
#define VYK_READER_READER_LIBRARY_H_

#include <memory>
#include <optional>
#include <string>

namespace vyk {

// A loaded library. It is never unloaded: the service keeps it until the process ends.
class ReaderLibrary {
 public:
  virtual ~ReaderLibrary() = default;
  // The address of the exported function `name`, or nullptr when the library lacks it.
  virtual void* Symbol(const char* name) const = 0;
};

// Loads the library at `path` (relative paths are resolved by the system loader from the working
// directory). Throws std::runtime_error with the loader's description on failure.
std::unique_ptr<ReaderLibrary> LoadReaderLibrary(const std::string& path);

// What the library file choice depends on.
struct PlatformFacts {
  enum class Os { kWindows, kLinux, kMacos, kOther };
  Os os = Os::kOther;
  std::string machine;  // the hardware field of uname (empty where there is none)
  int pointer_bits = 0;
};

PlatformFacts CurrentPlatform();

// The library file for `facts` (reader/library_paths.h), or nothing on an unsupported system.
std::optional<std::string> PlatformLibFile(const PlatformFacts& facts);

// Loads the library chosen for the running platform; nullptr on an unsupported system.
// Throws when the file is missing or cannot be loaded.
std::unique_ptr<ReaderLibrary> LoadPlatformLibrary();

}  // namespace vyk

#endif  // VYK_READER_READER_LIBRARY_H_
