#include "reader/pe_machine.h"

#include <fstream>
#include <iterator>

namespace vyk {
namespace {

// e_lfanew, the PE signature's offset, sits at 0x3C of the DOS header. No real image puts the
// signature further out than this, so no more of the file is read.
constexpr std::size_t kLfanewAt = 0x3C;
constexpr std::size_t kMaxHeaderRead = std::size_t{64} * 1024;

// The little-endian number of Count bytes at `at`.
template <std::size_t Count>
std::uint32_t Little(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = Count; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

}  // namespace

std::optional<std::uint16_t> PeMachineOf(std::string_view image) {
  if (image.size() < kLfanewAt + 4 || image.substr(0, 2) != "MZ") return std::nullopt;
  const std::size_t signature = Little<4>(image, kLfanewAt);
  // The signature (4 bytes), then the COFF header, which begins with the machine (2 bytes).
  if (signature > image.size() || image.size() - signature < 6) return std::nullopt;
  if (image.substr(signature, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  return static_cast<std::uint16_t>(Little<2>(image, signature + 4));
}

std::optional<std::uint16_t> PeMachineOfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string head(kMaxHeaderRead, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  return PeMachineOf(head);
}

}  // namespace vyk
