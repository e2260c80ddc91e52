// The framing between the service and the reader host, over the host's two pipes: each frame is
// a kind byte, a payload length (two bytes, little-endian) and the payload.
//
//   host -> service  kReady        once, at start: empty when the library loaded, else the
//                                  loader's message (UTF-8)
//   service -> host  kCall         a LibraryCall: function, first, second (4 bytes each,
//                                  little-endian), key index, data (16), key (6)
//   host -> service  kAnswer       a LibraryAnswer: status (4 bytes, little-endian), then the
//                                  function's OutputSize bytes of out
//   host -> service  kUnavailable  instead of kAnswer: why the call could not be made (text)
//
// The host answers each call before it reads the next, so no call carries a number.
#ifndef VYK_READER_HOST_FRAMES_H_
#define VYK_READER_HOST_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reader/library_calls.h"

namespace vyk {

enum class FrameKind : std::uint8_t { kReady = 1, kCall = 2, kAnswer = 3, kUnavailable = 4 };

inline constexpr std::size_t kFrameHeaderSize = 3;
// No frame comes near it; a longer one means the other side is not speaking this framing.
inline constexpr std::size_t kMaxFramePayload = 1024;

struct Frame {
  FrameKind kind = FrameKind::kReady;
  std::vector<std::uint8_t> payload;
};

// A frame the other side should not have sent: the link is broken.
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whole frames, ready to write.
std::vector<std::uint8_t> CallFrame(const LibraryCall& call);
std::vector<std::uint8_t> AnswerFrame(const LibraryAnswer& answer, tolvane::Function function);
// kReady and kUnavailable; a longer text is cut to kMaxFramePayload bytes.
std::vector<std::uint8_t> TextFrame(FrameKind kind, std::string_view text);

// The payloads. Throw FrameError when the payload is not one of that kind.
LibraryCall ReadCall(const Frame& frame);
// `function` is the call's: it says how many output bytes there are.
LibraryAnswer ReadAnswer(const Frame& frame, tolvane::Function function);
std::string ReadText(const Frame& frame);

// Cuts a stream of bytes into frames, in whatever pieces they arrive.
class FrameReader {
 public:
  void Append(const std::uint8_t* bytes, std::size_t count);
  // The next whole frame, or nothing until more bytes arrive. Throws FrameError on an unknown
  // kind or a payload longer than kMaxFramePayload.
  std::optional<Frame> Next();
  // No bytes of an unfinished frame are waiting.
  bool empty() const { return buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace vyk

#endif  // VYK_READER_HOST_FRAMES_H_
