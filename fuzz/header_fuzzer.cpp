// The plain header reader against Beast's parser: whenever the plain reader takes a header,
// Beast alone must take the same one without an error, consume the same bytes and give the same
// request line and fields. The first input byte chooses the header cap.
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "service/http/header_parser.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

boost::beast::flat_buffer BufferOf(std::string_view bytes) {
  boost::beast::flat_buffer buffer;
  const auto space = buffer.prepare(bytes.size());
  if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
  return buffer;
}

bool SameHeader(const vyk::RequestHeader& a, const vyk::RequestHeader& b) {
  return a.method == b.method && a.method_text == b.method_text && a.target == b.target &&
         a.version == b.version && a.content_type == b.content_type &&
         a.content_length == b.content_length && a.private_network == b.private_network &&
         a.origin == b.origin && a.host == b.host && a.sec_fetch_site == b.sec_fetch_site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cap = std::size_t{data[0]} * 4 + 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  vyk::RequestHeader plain;
  const std::size_t taken = vyk::ReadPlainHeader(bytes, cap, plain);
  if (taken == 0) {
    Check(SameHeader(plain, vyk::RequestHeader()), "a declined header is not left empty");
    return 0;
  }
  Check(taken <= cap && taken <= bytes.size(), "the plain reader takes too much");

  boost::beast::flat_buffer buffer = BufferOf(bytes);
  vyk::HeaderParser beast(cap);
  Check(!beast.FeedBeast(buffer), "Beast refuses a header the plain reader takes");
  Check(bytes.size() - buffer.size() == taken, "Beast takes other bytes than the plain reader");
  Check(SameHeader(beast.header(), plain), "Beast reads the header otherwise");

  // Feed, which tries the plain reader first, says the same.
  boost::beast::flat_buffer again = BufferOf(bytes);
  vyk::HeaderParser fed(cap);
  Check(!fed.Feed(again) && again.size() == buffer.size() && SameHeader(fed.header(), plain),
        "Feed differs from the plain reader");
  return 0;
}
