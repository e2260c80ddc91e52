// vyk-server: a local HTTP service that puts the card reader at the disposal of web pages.
// Started without arguments it serves; everything comes from constants.xml in the working
// directory. Two options answer a question and exit: --version, and --library-path (the reader
// library file this platform loads, relative to the working directory). On Windows the service
// options run it as a system service (service_mode.h). Exit status: 0 after Ctrl-C, 78
// (kExitBadSettings) for unusable settings, 1 for another failure to start.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "reader/host_calls.h"
#include "reader/host_process.h"
#include "reader/loaded_calls.h"
#include "reader/reader_library.h"
#include "reader/vyk_reader.h"
#include "service/app/config.h"
#include "service/app/readiness.h"
#include "service/app/service.h"
#include "service/app/service_mode.h"
#include "service/util/console.h"

namespace {

int AnswerOption(const char* option) {
  if (std::strcmp(option, "--version") == 0) {
    std::printf("vyk-server %s\n", VYK_VERSION);
    return 0;
  }
  if (std::strcmp(option, "--library-path") == 0) {
    const std::optional<std::string> file = vyk::PlatformLibFile(vyk::CurrentPlatform());
    if (!file) {
      std::fprintf(stderr, "vyk-server: no reader library is known for this platform\n");
      return 1;
    }
    std::printf("%s\n", file->c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: vyk-server [--version | --library-path%s]\n",
               vyk::ServiceOptionsUsage());
  return 2;
}

// The first lines say what runs: this version, then the reader library file (LibraryLine), then
// where it listens (RunService). Unusable settings end it with kExitBadSettings.
int Serve(const std::function<void()>& serving) {
  const std::string constants = "constants.xml";
  std::fprintf(stderr, "vyk-server %s\n", VYK_VERSION);
  try {
    // Unusable settings named before the library is tried.
    const vyk::Settings settings = vyk::SettingsOf(vyk::ReadConfigFile(constants));
    const std::optional<std::string> library = vyk::PlatformLibFile(vyk::CurrentPlatform());
    if (library) std::fprintf(stderr, "%s\n", vyk::LibraryLine(*library).c_str());
    std::fflush(stderr);
    vyk::StdConsole console;
    // The library is loaded by the reader host, never here; with none for this platform, every
    // command fails as the reader object says.
    std::unique_ptr<vyk::HostCalls> host;
    vyk::LoadedCalls no_library(nullptr);
    vyk::LibraryCalls* calls = &no_library;
    if (library) {
      vyk::HostSettings host_settings{vyk::HostProgramFor(*library), *library,
                                      settings.reader_call_timeout};
      host = std::make_unique<vyk::HostCalls>(
          std::move(host_settings), [&console](const std::string& line) { console.Err(line); });
      host->Start();
      calls = host.get();
    }
    vyk::VykReader reader(*calls);
    vyk::ServiceContext context{settings, reader, console, host.get()};
    return vyk::RunService(context, [&serving] {
      vyk::TellReady("serving (vyk-server " VYK_VERSION ")");
      if (serving) serving();
    });
  } catch (const vyk::ConfigError& e) {
    std::fprintf(stderr, "vyk-server: cannot start: %s\n",
                 vyk::DescribeConfigError(constants, e).c_str());
    return vyk::kExitBadSettings;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vyk-server: cannot start: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return Serve({});
  if (const std::optional<int> status = vyk::AnswerServiceOption(argc, argv, Serve)) return *status;
  return AnswerOption(argv[1]);
}
