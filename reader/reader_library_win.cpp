// Windows: LoadLibraryExW and GetProcAddress.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "reader/reader_library.h"
#include "reader/text_win.h"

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
  // The library and what it needs come from its own folder, the program's and the system's,
  // never from the working folder or PATH, where another user could have put a DLL of that name.
  // The search by the library's own folder takes a full path.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const std::wstring wide = Wide(path);
  std::wstring full(32768, L'\0');
  full.resize(
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  HMODULE handle =
      full.empty()
          ? nullptr
          : LoadLibraryExW(full.c_str(), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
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
