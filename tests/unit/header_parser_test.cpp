/*
 * Holds the fast reader of plain request headers to the behaviour of Boost.Beast. Each request in
 * the main table is parsed twice from the same bytes, once with the plain reader tried first and
 * once by Beast alone, and the two results are compared field by field, including the error and
 * the number of bytes consumed. ReadPlainHeader is also called directly, to pin which headers it
 * takes itself and which it leaves to Beast by returning 0. Further tests check absolute values
 * and the size limit.
 */
#include "service/http/header_parser.h"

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

// What a parser made of a header, as copies.
struct Read {
  // Compared like the other members, so both ways must fail with the same error and not merely
  // both fail.
  boost::system::error_code error;
  // Bytes removed from the buffer. A difference here would shift where the body starts.
  std::size_t taken = 0;
  http::verb method = http::verb::unknown;
  std::string method_text;
  std::string target;
  int version = 0;
  // In this and the optional members below, nullopt means the field was absent and an empty string
  // that it was sent without a value; comparing them keeps the two cases apart.
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::optional<std::string> private_network;
  std::optional<std::string> origin;
  std::optional<std::string> host;
  std::optional<std::string> sec_fetch_site;

  // A member added to Read must be added here as well, or a difference in it goes unnoticed.
  bool operator==(const Read& o) const {
    return error == o.error && taken == o.taken && method == o.method &&
           method_text == o.method_text && target == o.target && version == o.version &&
           content_type == o.content_type && content_length == o.content_length &&
           private_network == o.private_network && origin == o.origin && host == o.host &&
           sec_fetch_site == o.sec_fetch_site;
  }
};

// The header hands out views, while the buffer and the parser in Parse are locals, so the text has
// to be copied before Parse returns.
std::optional<std::string> Copy(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Feeds `bytes` in one piece, with the plain reader first or with Beast alone.
Read Parse(std::string_view bytes, bool beast_only, std::size_t cap = kCap) {
  boost::beast::flat_buffer buffer;
  const auto space = buffer.prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
  HeaderParser parser(cap);
  Read read;
  read.error = beast_only ? parser.FeedBeast(buffer) : parser.Feed(buffer);
  // The parser consumes from the front of the buffer, so what is missing from it afterwards is
  // what was taken.
  read.taken = bytes.size() - buffer.size();
  const RequestHeader& h = parser.header();
  read.method = h.method;
  read.method_text = h.method_text;
  read.target = h.target;
  read.version = h.version;
  read.content_type = Copy(h.content_type);
  read.content_length = Copy(h.content_length);
  read.private_network = Copy(h.private_network);
  read.origin = Copy(h.origin);
  read.host = Copy(h.host);
  read.sec_fetch_site = Copy(h.sec_fetch_site);
  return read;
}

// Agreement alone would also hold if the plain reader refused everything, so each case states
// whether it must take the header itself. Among those it leaves alone are a folded line,
// Transfer-Encoding, a repeated Content-Length and bytes outside ASCII.
TEST(HeaderParserTest, PlainHeadersAreReadAsBeastReadsThem) {
  // Appended to every header so that reading past the blank line would show in the byte count. It
  // is 25 bytes long, the Content-Length that the second case declares.
  const std::string body = "vYkFunct=GET_CARD_ID_EX&x";
  const struct {
    std::string header;
    bool plain;  // taken by the plain reader, not left to Beast
  } cases[] = {
      {"POST / HTTP/1.0\r\nContent-length: 971\r\nContent-type: multipart/form-data; "
       "boundary=----q3Zx\r\nHost: 127.0.0.1:8080\r\nUser-Agent: ApacheBench/2.3\r\n"
       "Accept: */*\r\n\r\n",
       true},
      {"POST /api?x=1 HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n"
       "Content-Length: 25\r\nCONTENT-TYPE: application/x-www-form-urlencoded\r\n"
       "content-type: text/plain\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n",
       true},
      {"OPTIONS * HTTP/1.1\r\naccess-control-request-private-network:  true \t\r\n"
       "Connection: Close\r\nX-Empty:\r\nX-Tab:\ta\tb\t\r\n\r\n",
       true},
      {"GET / HTTP/1.1\r\n\r\n", true},
      // Origin and Host: the first of each, trimmed, whatever the case of the name.
      {"POST / HTTP/1.1\r\nhost:  [::1]:8080 \r\nORIGIN: https://app.example\r\n"
       "Origin: null\r\nHOST: evil.example\r\nOriginal: x\r\nHosts: y\r\n"
       "SEC-Fetch-Site: cross-site\r\nSec-Fetch-Sites: x\r\n\r\n",
       true},
      {"OPTIONS / HTTP/1.1\r\nOrigin:\r\nHost:\t127.0.0.2\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: https://caf\xC3\xA9.example\r\nHost: a\r\n\r\n", false},
      {"PATCH / HTTP/1.0\r\nContent-Length: 007\r\n\r\n", true},
      // Left to Beast: folded lines, fields Beast checks, bytes outside printable ASCII, line
      // ends other than CRLF, other versions.
      {"POST / HTTP/1.1\r\nContent-Type: multipart/form-data;\r\n boundary=x\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nConnection: close, upgrade\r\nUpgrade: x\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nX-Name: caf\xC3\xA9\r\n\r\n", false},
      {"POST /caf\xC3\xA9 HTTP/1.1\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nX-A: 1\nX-B: 2\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nX-A: 1\r\r\n\r\n", false},
      {"POST / HTTP/2.0\r\n\r\n", false},
      {"POST  / HTTP/1.1\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nBad Name: 1\r\n\r\n", false},
      {"POST / HTTP/1.1\r\n: 1\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nHost: a\r\n", false},  // not all there yet
  };
  for (const auto& c : cases) {
    const std::string request = c.header + body;
    RequestHeader plain;
    EXPECT_EQ(ReadPlainHeader(request, kCap, plain) != 0, c.plain) << c.header;
    EXPECT_EQ(Parse(request, false), Parse(request, true)) << c.header;
  }
}

// The comparison above shows that both ways agree, not that they are right; here the values
// themselves are pinned. The first Host and the first Origin win over later ones, and blanks
// around the value go.
TEST(HeaderParserTest, OriginAndHostAreKeptAsSent) {
  const std::string header =
      "POST / HTTP/1.1\r\nhost:  [::1]:8080 \r\nORIGIN: https://app.example\r\n"
      "Origin: null\r\nHOST: evil.example\r\n\r\n";
  for (const bool beast_only : {false, true}) {
    const Read read = Parse(header, beast_only);
    EXPECT_EQ(read.host, "[::1]:8080") << beast_only;
    EXPECT_EQ(read.origin, "https://app.example") << beast_only;
  }
  EXPECT_EQ(Parse("GET / HTTP/1.0\r\n\r\n", false).origin, std::nullopt);
}

// The header is 27 bytes long. A cap of 27 still admits it, while with 26 the plain reader returns
// 0 and leaves the case to Beast.
TEST(HeaderParserTest, PlainReaderKeepsTheCap) {
  const std::string header = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  RequestHeader plain;
  EXPECT_EQ(ReadPlainHeader(header, header.size(), plain), header.size());
  EXPECT_EQ(ReadPlainHeader(header, header.size() - 1, plain), 0u);
  for (const std::size_t cap : {header.size(), header.size() - 1}) {
    EXPECT_EQ(Parse(header, false, cap), Parse(header, true, cap)) << cap;
  }
  // The limit reaches the caller as Beast's own error, even when the plain reader was tried first.
  EXPECT_EQ(Parse(header, false, header.size() - 1).error, http::error::header_limit);
}

}  // namespace
}  // namespace vyk
