// The reader host's framing and the PE header reader that picks the host for a library.
#include "reader/host_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/pe_machine.h"

namespace vyk {
namespace {

using tolvane::Function;

LibraryCall SampleCall(Function function) {
  LibraryCall call;
  call.function = function;
  call.first = -7;
  call.second = 0x61;
  call.key_index = 200;
  for (std::size_t i = 0; i < call.data.size(); ++i)
    call.data[i] = static_cast<std::uint8_t>(i * 17);
  call.key = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  return call;
}

// Every frame, cut into pieces of every size, comes out whole and in order.
TEST(HostFrames, FramesSurviveAnySplit) {
  std::vector<std::uint8_t> stream;
  const auto add = [&stream](const std::vector<std::uint8_t>& frame) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  };
  add(TextFrame(FrameKind::kReady, ""));
  add(CallFrame(SampleCall(Function::kWriteBlock)));
  LibraryAnswer answer;
  answer.status = 0x50;
  for (std::size_t i = 0; i < answer.out.size(); ++i)
    answer.out[i] = static_cast<std::uint8_t>(255 - i);
  add(AnswerFrame(answer, Function::kReadBlock));
  add(TextFrame(FrameKind::kUnavailable, "the reader library has no function ReaderKeyWrite"));

  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Append(stream.data() + at, std::min(piece, stream.size() - at));
      while (std::optional<Frame> frame = reader.Next()) frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 4U) << "pieces of " << piece;
    EXPECT_TRUE(reader.empty());
    EXPECT_EQ(ReadText(frames[0]), "");
    const LibraryCall call = ReadCall(frames[1]);
    EXPECT_EQ(call.function, Function::kWriteBlock);
    EXPECT_EQ(call.first, -7);
    EXPECT_EQ(call.second, 0x61);
    EXPECT_EQ(call.key_index, 200);
    EXPECT_EQ(call.data, SampleCall(Function::kWriteBlock).data);
    EXPECT_EQ(call.key, SampleCall(Function::kWriteBlock).key);
    const LibraryAnswer read = ReadAnswer(frames[2], Function::kReadBlock);
    EXPECT_EQ(read.status, 0x50);
    EXPECT_EQ(read.out, answer.out);
    EXPECT_EQ(ReadText(frames[3]), "the reader library has no function ReaderKeyWrite");
  }
}

// An answer carries only the bytes its function writes: the rest reads back as zero.
TEST(HostFrames, AnswersCarryTheirFunctionsOutputs) {
  LibraryAnswer answer;
  answer.out.fill(0xEE);
  const struct {
    Function function;
    std::size_t bytes;
  } cases[] = {{Function::kOpen, 0},     {Function::kCardId, 12},    {Function::kLastCardId, 12},
               {Function::kCardType, 1}, {Function::kReadBlock, 16}, {Function::kWriteBlock, 0}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = AnswerFrame(answer, c.function);
    EXPECT_EQ(bytes.size(), kFrameHeaderSize + 4 + c.bytes);
    FrameReader reader;
    reader.Append(bytes.data(), bytes.size());
    const LibraryAnswer read = ReadAnswer(*reader.Next(), c.function);
    for (std::size_t i = 0; i < read.out.size(); ++i) {
      EXPECT_EQ(read.out[i], i < c.bytes ? 0xEE : 0) << tolvane::ExportName(c.function) << " " << i;
    }
  }
}

TEST(HostFrames, RefusesWhatIsNotTheFraming) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0, 0, 0},        // kind 0
      {5, 0, 0},        // no such kind
      {3, 0x01, 0x04},  // 1025 bytes of payload
  };
  for (const auto& bytes : bad) {
    FrameReader reader;
    reader.Append(bytes.data(), bytes.size());
    EXPECT_THROW(reader.Next(), FrameError);
  }
  // Right kind, wrong payloads.
  const auto frame_of = [](FrameKind kind, std::vector<std::uint8_t> payload) {
    return Frame{kind, std::move(payload)};
  };
  EXPECT_THROW(ReadCall(frame_of(FrameKind::kCall, std::vector<std::uint8_t>(34))), FrameError);
  std::vector<std::uint8_t> unknown_function(35);
  unknown_function[0] = static_cast<std::uint8_t>(tolvane::kFunctionCount);
  EXPECT_THROW(ReadCall(frame_of(FrameKind::kCall, unknown_function)), FrameError);
  EXPECT_THROW(
      ReadAnswer(frame_of(FrameKind::kAnswer, std::vector<std::uint8_t>(4)), Function::kReadBlock),
      FrameError);
  EXPECT_THROW(ReadAnswer(frame_of(FrameKind::kUnavailable, {}), Function::kOpen), FrameError);
  EXPECT_THROW(ReadText(frame_of(FrameKind::kAnswer, {})), FrameError);
}

std::string Image(std::uint32_t lfanew, std::string signature, std::uint16_t machine,
                  std::size_t size) {
  std::string image(size, '\0');
  image.replace(0, 2, "MZ");
  for (int i = 0; i < 4; ++i) image[0x3C + i] = static_cast<char>(lfanew >> (8 * i));
  if (lfanew + 6 <= size) {
    image.replace(lfanew, 4, signature);
    image[lfanew + 4] = static_cast<char>(machine & 0xFF);
    image[lfanew + 5] = static_cast<char>(machine >> 8);
  }
  return image;
}

TEST(PeMachine, ReadsTheMachineWhereTheHeaderSaysAndNothingElse) {
  const std::string pe("PE\0\0", 4);
  EXPECT_EQ(PeMachineOf(Image(0x80, pe, kPeMachineI386, 0x200)), kPeMachineI386);
  EXPECT_EQ(PeMachineOf(Image(0x100, pe, kPeMachineAmd64, 0x106)), kPeMachineAmd64);
  EXPECT_EQ(PeMachineOf(Image(0x80, std::string("PE\0\1", 4), kPeMachineI386, 0x200)),
            std::nullopt);
  EXPECT_EQ(PeMachineOf(Image(0x100, pe, kPeMachineI386, 0x105)), std::nullopt);  // cut short
  EXPECT_EQ(PeMachineOf(Image(0xFFFFFFF0, pe, kPeMachineI386, 0x200)), std::nullopt);
  std::string elf = Image(0x80, pe, kPeMachineI386, 0x200);
  elf.replace(0, 2,
              "\x7F"
              "E");
  EXPECT_EQ(PeMachineOf(elf), std::nullopt);
  EXPECT_EQ(PeMachineOf("MZ"), std::nullopt);
  EXPECT_EQ(PeMachineOfFile("/nonexistent/Tolvane-x86.dll"), std::nullopt);
}

}  // namespace
}  // namespace vyk
