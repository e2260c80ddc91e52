#include "service/util/random_hex.h"

#include <cstdint>
#include <random>
#include <vector>

#include "tolvane/hex_text.h"

namespace vyk {

std::string RandomHex(std::size_t bytes) {
  std::random_device source;
  std::vector<std::uint8_t> random(bytes);
  for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(source());
  std::string text;
  tolvane::AppendHex(text, random.data(), random.size(), tolvane::HexCase::kLower);
  return text;
}

}  // namespace vyk
