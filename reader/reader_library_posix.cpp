// Linux and macOS: dlopen and uname.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <stdexcept>

#include "reader/reader_library.h"

namespace vyk {
namespace {

class PosixLibrary : public ReaderLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  void* Symbol(const char* name) const override { return dlsym(handle_, name); }

 private:
  void* handle_;  // deliberately never dlclose'd
};

}  // namespace

std::unique_ptr<ReaderLibrary> LoadReaderLibrary(const std::string& path) {
  // A path without a slash would make dlopen search the system folders instead of this one.
  const std::string local = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load reader library " + path + ": " +
                             (why != nullptr ? why : "unknown error"));
  }
  return std::make_unique<PosixLibrary>(handle);
}

PlatformFacts CurrentPlatform() {
  PlatformFacts facts;
#if defined(__APPLE__)
  facts.os = PlatformFacts::Os::kMacos;
#elif defined(__linux__)
  facts.os = PlatformFacts::Os::kLinux;
#endif
  struct utsname name {};
  if (uname(&name) == 0) facts.machine = name.machine;
  facts.pointer_bits = static_cast<int>(sizeof(void*) * 8);
  return facts;
}

}  // namespace vyk
