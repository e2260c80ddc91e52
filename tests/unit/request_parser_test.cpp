#include "service/http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kCap = 16 * 1024;

boost::beast::flat_buffer BufferOf(std::string_view bytes) {
  boost::beast::flat_buffer buffer;
  const auto space = buffer.prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
  return buffer;
}

std::string Text(const std::optional<std::string_view>& field) {
  return field ? std::string(*field) : std::string("(none)");
}

// The fields the router reads: the first of each name, trimmed, whatever the case of the name;
// the body is left in the buffer.
TEST(RequestParserTest, FirstOfEachFieldKeptAndBodyLeft) {
  const std::string header =
      "POST /api?x=1 HTTP/1.1\r\nhost:  [::1]:8080 \r\nORIGIN: https://app.example\r\n"
      "Origin: null\r\nHOST: evil.example\r\nOriginal: x\r\nHosts: y\r\n"
      "SEC-Fetch-Site: cross-site\r\nSec-Fetch-Sites: x\r\n"
      "access-control-request-private-network:  true \t\r\nUpgrade: websocket\r\n"
      "Content-Length: 25\r\nCONTENT-TYPE: application/x-www-form-urlencoded\r\n"
      "content-type: text/plain\r\n\r\n";
  const std::string body = "vYkFunct=GET_CARD_ID_EX&x";
  boost::beast::flat_buffer buffer = BufferOf(header + body);
  RequestParser parser(kCap);
  EXPECT_FALSE(parser.FeedHeader(buffer));
  EXPECT_EQ(buffer.size(), body.size());
  const RequestHeader& h = parser.header();
  EXPECT_EQ(h.method, http::verb::post);
  EXPECT_EQ(h.method_text, "POST");
  EXPECT_EQ(h.target, "/api?x=1");
  EXPECT_EQ(h.version, 11);
  EXPECT_EQ(Text(h.host), "[::1]:8080");
  EXPECT_EQ(Text(h.origin), "https://app.example");
  EXPECT_EQ(Text(h.sec_fetch_site), "cross-site");
  EXPECT_EQ(Text(h.private_network), "true");
  EXPECT_EQ(Text(h.upgrade), "websocket");
  EXPECT_EQ(h.content_length, 25);
  EXPECT_EQ(Text(h.content_type), "application/x-www-form-urlencoded");
  EXPECT_EQ(RequestLineOf(h), "POST /api?x=1 HTTP/1.1");
}

// A body of a Content-Length is Beast's to read, in whatever pieces it arrives, and not a byte
// past it: what follows stays for the slow close.
TEST(RequestParserTest, BodyOfItsLengthAndNoMore) {
  const std::string header = "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
    SCOPED_TRACE(piece);
    const std::string rest = "vYkFunct=AB" + std::string("GET / HTTP/1.0\r\n\r\n");
    boost::beast::flat_buffer buffer = BufferOf(header);
    RequestParser parser(kCap);
    ASSERT_FALSE(parser.FeedHeader(buffer));
    EXPECT_EQ(parser.BodyRemaining(), 11u);
    EXPECT_FALSE(parser.FeedBody(buffer));
    std::size_t fed = 0;
    bool done = false;
    while (!done && fed < rest.size()) {
      const std::string_view next = std::string_view(rest).substr(fed, piece);
      const auto space = buffer.prepare(next.size());
      std::memcpy(space.data(), next.data(), next.size());
      buffer.commit(next.size());
      fed += next.size();
      done = parser.FeedBody(buffer);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(parser.body(), "vYkFunct=AB");
    EXPECT_EQ(parser.BodyRemaining(), 0u);
    const std::string left(static_cast<const char*>(buffer.data().data()), buffer.size());
    EXPECT_EQ(left, rest.substr(11, fed - 11));
  }
}

// Arriving a byte at a time, a header is complete at its empty line and not before; the cap
// counts the whole header, however it arrives.
TEST(RequestParserTest, ByteByByteAndTheCap) {
  const std::string header = "GET /events HTTP/1.0\r\nHost: a\r\n\r\n";
  for (const std::size_t cap : {header.size() + 1, header.size() - 1}) {
    RequestParser parser(cap);
    boost::beast::flat_buffer buffer;
    boost::system::error_code error = http::error::need_more;
    std::size_t fed = 0;
    while (error == http::error::need_more && fed < header.size()) {
      const auto space = buffer.prepare(1);
      std::memcpy(space.data(), header.data() + fed++, 1);
      buffer.commit(1);
      error = parser.FeedHeader(buffer);
    }
    if (cap > header.size()) {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(fed, header.size());
      EXPECT_EQ(parser.header().version, 10);
      EXPECT_EQ(Text(parser.header().origin), "(none)");
    } else {
      EXPECT_EQ(error, http::error::header_limit);
    }
  }
}

// What Beast refuses stays refused, and a request line read before a bad field is kept for the
// access line.
TEST(RequestParserTest, RefusedHeaders) {
  const struct {
    const char* header;
    bool line_kept;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nBad Name: 1\r\n\r\n", true},
      {"POST / HTTP/2.0\r\n\r\n", false},
      {"POST  / HTTP/1.1\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    boost::beast::flat_buffer buffer = BufferOf(c.header);
    RequestParser parser(kCap);
    const boost::system::error_code error = parser.FeedHeader(buffer);
    EXPECT_TRUE(error && error != http::error::need_more) << c.header;
    EXPECT_EQ(!parser.header().method_text.empty(), c.line_kept) << c.header;
  }
}

}  // namespace
}  // namespace vyk
