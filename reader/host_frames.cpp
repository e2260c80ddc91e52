#include "reader/host_frames.h"

#include <algorithm>
#include <iterator>

namespace vyk {
namespace {

constexpr std::size_t kCallPayloadSize = 4 + 4 + 4 + 1 + 16 + 6;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::uint32_t GetU32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::vector<std::uint8_t> Framed(FrameKind kind, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  frame.push_back(static_cast<std::uint8_t>(kind));
  frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void Expect(const Frame& frame, FrameKind kind, std::size_t size) {
  if (frame.kind != kind || frame.payload.size() != size) {
    throw FrameError("a frame of kind " + std::to_string(static_cast<int>(frame.kind)) + " and " +
                     std::to_string(frame.payload.size()) + " bytes where kind " +
                     std::to_string(static_cast<int>(kind)) + " and " + std::to_string(size) +
                     " bytes belong");
  }
}

}  // namespace

std::vector<std::uint8_t> CallFrame(const LibraryCall& call) {
  std::vector<std::uint8_t> payload;
  payload.reserve(kCallPayloadSize);
  PutU32(payload, static_cast<std::uint32_t>(call.function));
  PutU32(payload, static_cast<std::uint32_t>(call.first));
  PutU32(payload, static_cast<std::uint32_t>(call.second));
  payload.push_back(call.key_index);
  payload.insert(payload.end(), call.data.begin(), call.data.end());
  payload.insert(payload.end(), call.key.begin(), call.key.end());
  return Framed(FrameKind::kCall, payload);
}

std::vector<std::uint8_t> AnswerFrame(const LibraryAnswer& answer, tolvane::Function function) {
  std::vector<std::uint8_t> payload;
  PutU32(payload, static_cast<std::uint32_t>(answer.status));
  const auto out = answer.out.begin();
  payload.insert(payload.end(), out, out + static_cast<std::ptrdiff_t>(OutputSize(function)));
  return Framed(FrameKind::kAnswer, payload);
}

std::vector<std::uint8_t> TextFrame(FrameKind kind, std::string_view text) {
  text = text.substr(0, kMaxFramePayload);
  return Framed(kind, std::vector<std::uint8_t>(text.begin(), text.end()));
}

LibraryCall ReadCall(const Frame& frame) {
  Expect(frame, FrameKind::kCall, kCallPayloadSize);
  const std::uint8_t* at = frame.payload.data();
  const std::uint32_t function = GetU32(at);
  if (function >= tolvane::kFunctionCount) {
    throw FrameError("a call of function " + std::to_string(function) + ", which is not one");
  }
  LibraryCall call;
  call.function = static_cast<tolvane::Function>(function);
  call.first = static_cast<std::int32_t>(GetU32(at + 4));
  call.second = static_cast<std::int32_t>(GetU32(at + 8));
  call.key_index = at[12];
  std::copy_n(at + 13, call.data.size(), call.data.begin());
  std::copy_n(at + 13 + call.data.size(), call.key.size(), call.key.begin());
  return call;
}

LibraryAnswer ReadAnswer(const Frame& frame, tolvane::Function function) {
  Expect(frame, FrameKind::kAnswer, 4 + OutputSize(function));
  LibraryAnswer answer;
  answer.status = static_cast<std::int32_t>(GetU32(frame.payload.data()));
  std::copy(frame.payload.begin() + 4, frame.payload.end(), answer.out.begin());
  return answer;
}

std::string ReadText(const Frame& frame) {
  if (frame.kind != FrameKind::kReady && frame.kind != FrameKind::kUnavailable) {
    throw FrameError("a frame of kind " + std::to_string(static_cast<int>(frame.kind)) +
                     " where a text belongs");
  }
  return std::string(frame.payload.begin(), frame.payload.end());
}

void FrameReader::Append(const std::uint8_t* bytes, std::size_t count) {
  buffer_.insert(buffer_.end(), bytes, bytes + count);
}

std::optional<Frame> FrameReader::Next() {
  if (buffer_.empty()) return std::nullopt;
  const std::uint8_t kind = buffer_[0];
  if (kind < static_cast<std::uint8_t>(FrameKind::kReady) ||
      kind > static_cast<std::uint8_t>(FrameKind::kUnavailable)) {
    throw FrameError("a frame of unknown kind " + std::to_string(kind));
  }
  if (buffer_.size() < kFrameHeaderSize) return std::nullopt;
  const std::size_t length = buffer_[1] | (std::size_t{buffer_[2]} << 8);
  if (length > kMaxFramePayload) {
    throw FrameError("a frame of " + std::to_string(length) + " bytes");
  }
  if (buffer_.size() < kFrameHeaderSize + length) return std::nullopt;
  Frame frame;
  frame.kind = static_cast<FrameKind>(kind);
  const auto payload = buffer_.begin() + kFrameHeaderSize;
  frame.payload.assign(payload, payload + static_cast<std::ptrdiff_t>(length));
  buffer_.erase(buffer_.begin(), payload + static_cast<std::ptrdiff_t>(length));
  return frame;
}

}  // namespace vyk
