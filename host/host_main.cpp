// vyk-reader-host: the reader library in a process of its own. The service starts it with the
// two ends of its channel and the library's path:
//   vyk-reader-host IN OUT LIBRARY
// It loads the library as the service always has, says so (reader/host_frames.h), then makes
// each call it is sent, one at a time, and answers it. It ends when the service closes the
// channel, or when the service ends it.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "reader/host_frames.h"
#include "reader/host_process.h"
#include "reader/loaded_calls.h"
#include "reader/reader_library.h"

namespace {

// The exit status of a host that was sent something other than the framing.
constexpr int kExitBrokenFraming = 3;

int Serve(vyk::HostChannel& channel, vyk::LibraryCalls& calls) {
  vyk::FrameReader frames;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    std::optional<vyk::Frame> frame;
    vyk::LibraryCall call;
    try {
      frame = frames.Next();
      if (frame) call = vyk::ReadCall(*frame);
    } catch (const vyk::FrameError& e) {
      std::fprintf(stderr, "vyk-reader-host: %s\n", e.what());
      return kExitBrokenFraming;
    }
    if (!frame) {
      bytes.clear();
      if (!channel.Read(bytes)) return 0;  // the service has gone
      frames.Append(bytes.data(), bytes.size());
      continue;
    }
    std::vector<std::uint8_t> reply;
    try {
      reply = vyk::AnswerFrame(calls.Call(call), call.function);
    } catch (const vyk::ReaderUnavailable& e) {
      reply = vyk::TextFrame(vyk::FrameKind::kUnavailable, e.what());
    }
    if (!channel.Write(reply)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vyk-reader-host IN OUT LIBRARY (the service starts it)\n");
    return 2;
  }
  vyk::PrepareHostProcess();
  vyk::HostChannel channel(argv[1], argv[2]);
  std::unique_ptr<vyk::ReaderLibrary> library;
  try {
    library = vyk::LoadReaderLibrary(argv[3]);
  } catch (const std::exception& e) {
    channel.Write(vyk::TextFrame(vyk::FrameKind::kReady, e.what()));
    return 1;
  }
  if (!channel.Write(vyk::TextFrame(vyk::FrameKind::kReady, ""))) return 0;
  vyk::LoadedCalls calls(library.get());
  return Serve(channel, calls);
}
