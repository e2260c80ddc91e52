// The reader host's framing from arbitrary bytes, fed in two pieces: the frame reader never
// reads past what it was given, and every frame it yields and each payload it accepts encodes
// back to the very bytes it came from.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "reader/host_frames.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::vector<std::uint8_t> Reframed(const vyk::Frame& frame) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(frame.kind),
                                  static_cast<std::uint8_t>(frame.payload.size() & 0xFF),
                                  static_cast<std::uint8_t>(frame.payload.size() >> 8)};
  bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
  return bytes;
}

// Each payload reader either refuses the frame or gives what encodes back to it.
void CheckPayloads(const vyk::Frame& frame, const std::vector<std::uint8_t>& bytes) {
  try {
    Check(vyk::CallFrame(vyk::ReadCall(frame)) == bytes, "a call does not encode back");
  } catch (const vyk::FrameError&) {
  }
  for (std::size_t f = 0; f < tolvane::kFunctionCount; ++f) {
    const auto function = static_cast<tolvane::Function>(f);
    try {
      Check(vyk::AnswerFrame(vyk::ReadAnswer(frame, function), function) == bytes,
            "an answer does not encode back");
    } catch (const vyk::FrameError&) {
    }
  }
  try {
    Check(vyk::TextFrame(frame.kind, vyk::ReadText(frame)) == bytes, "a text does not encode back");
  } catch (const vyk::FrameError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyk::FrameReader reader;
  const std::size_t half = size / 2;
  std::size_t consumed = 0;
  for (const auto& [from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, size}}) {
    reader.Append(data + from, to - from);
    try {
      while (std::optional<vyk::Frame> frame = reader.Next()) {
        const std::vector<std::uint8_t> bytes = Reframed(*frame);
        Check(bytes.size() <= vyk::kFrameHeaderSize + vyk::kMaxFramePayload, "an oversized frame");
        Check(consumed + bytes.size() <= to, "a frame of bytes not given yet");
        Check(std::equal(bytes.begin(), bytes.end(), data + consumed), "a frame of other bytes");
        consumed += bytes.size();
        CheckPayloads(*frame, bytes);
      }
    } catch (const vyk::FrameError&) {
      return 0;  // the link would be dropped here
    }
  }
  Check(reader.empty() == (consumed == size), "bytes lost or left over");
  return 0;
}
