// The NDEF message check, the TLV walk and the tag mapping on arbitrary bytes: the walk stays in
// its area, a read answers only well-formed messages, and every message the check accepts that
// fits is read back as written, over whatever the tag held before.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "service/ndef/ndef_card.h"
#include "service/ndef/ndef_message.h"
#include "service/ndef/tlv.h"

namespace {

using vyk::ndef::Block;
using vyk::ndef::Key;
using vyk::ndef::Status;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// An NTAG216 whose pages 4 on hold the input.
class Tag : public vyk::ndef::BlockAccess {
 public:
  explicit Tag(const std::uint8_t* data, std::size_t size) : memory_(231 * 4, 0) {
    const std::uint8_t cc[4] = {0xE1, 0x10, 0x6D, 0x00};
    std::copy(cc, cc + 4, memory_.begin() + 12);
    std::copy(data, data + std::min<std::size_t>(size, 222 * 4), memory_.begin() + 16);
  }
  Status Read(std::int32_t address, std::int32_t, const Key&, Block& out) override {
    Check(address >= 0 && address < 231, "read outside the tag");
    for (std::size_t i = 0; i < 16; ++i) {
      out[i] = memory_[(static_cast<std::size_t>(address) * 4 + i) % memory_.size()];
    }
    return vyk::ndef::kOk;
  }
  Status Write(std::int32_t address, std::int32_t, const Key&, const Block& data) override {
    Check(address >= 3 && address < 226, "write outside the user pages");
    std::copy(data.begin(), data.begin() + 4, memory_.begin() + address * 4);
    return vyk::ndef::kOk;
  }

 private:
  std::vector<std::uint8_t> memory_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vyk::ndef::TlvWalk walk = vyk::ndef::WalkTlvs(data, size, size);
  Check(walk.outcome != vyk::ndef::TlvOutcome::kNeedMore, "the whole area was given");
  if (walk.outcome == vyk::ndef::TlvOutcome::kFound) {
    Check(walk.value_offset + walk.length <= size, "the NDEF TLV runs past the area");
  }

  Tag tag(data, size);
  const vyk::ndef::ReadResult read = vyk::ndef::ReadMessage(tag, vyk::ndef::kNtag216, {});
  if (read.status == 0 && !read.message.empty()) {
    Check(vyk::ndef::IsWellFormedMessage(read.message.data(), read.message.size()),
          "a read answers a malformed message");
  }

  const std::vector<std::uint8_t> message(data, data + size);
  if (!vyk::ndef::IsWellFormedMessage(message.data(), message.size())) return 0;
  const std::int32_t written = vyk::ndef::WriteMessage(tag, vyk::ndef::kNtag216, {}, message);
  if (written != 0) {
    Check(written == vyk::ndef::kMaxSizeExceeded || written == vyk::ndef::kReadingError,
          "a write of a message fails otherwise than by size or the TLVs found");
    return 0;
  }
  const vyk::ndef::ReadResult again = vyk::ndef::ReadMessage(tag, vyk::ndef::kNtag216, {});
  Check(again.status == 0 && again.message == message, "a written message reads back otherwise");
  return 0;
}
