// Windows: LoadLibrary and GetProcAddress.
#include <windows.h>

#include <stdexcept>

#include "reader/reader_library.h"

namespace vyk {
namespace {

class WindowsLibrary : public ReaderLibrary {
 public:
  explicit WindowsLibrary(HMODULE handle) : handle_(handle) {}
  void* Symbol(const char* name) const override {
    return reinterpret_cast<void*>(GetProcAddress(handle_, name));
  }

 private:
  HMODULE handle_;  // deliberately never freed
};

}  // namespace

std::unique_ptr<ReaderLibrary> LoadReaderLibrary(const std::string& path) {
  // The loader searches the executable's folder first, so lib\ beside the service is found.
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    throw std::runtime_error("cannot load reader library " + path + ": error " +
                             std::to_string(GetLastError()));
  }
  return std::make_unique<WindowsLibrary>(handle);
}

PlatformFacts CurrentPlatform() {
  PlatformFacts facts;
  facts.os = PlatformFacts::Os::kWindows;
  facts.pointer_bits = static_cast<int>(sizeof(void*) * 8);
  return facts;
}

}  // namespace vyk
