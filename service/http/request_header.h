// What the HTTP layer keeps of a request header; the header reader leaves out the rest.
#ifndef VYK_SERVICE_HTTP_REQUEST_HEADER_H_
#define VYK_SERVICE_HTTP_REQUEST_HEADER_H_

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// The texts are views into the request parser's copy of the header, good as long as it is.
struct RequestHeader {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string_view method_text;  // as sent
  std::string_view target;
  int version = 11;  // 10 for HTTP/1.0
  // The first field of each of these names, as sent.
  std::optional<std::string_view> content_type;
  // Content-Length as the parser read it (request_parser.h): absent when there is none.
  std::optional<std::uint64_t> content_length;
  std::optional<std::string_view> private_network;  // Access-Control-Request-Private-Network
  std::optional<std::string_view> origin;           // the page's origin, as its browser sends it
  std::optional<std::string_view> host;
  std::optional<std::string_view> sec_fetch_site;  // who made the browser send it
  std::optional<std::string_view> upgrade;         // "websocket" for a WebSocket handshake
};

// The two ends of the connection a request came on: the address it came in on (for the Host
// check) and the client's (the console answers loopback clients only).
struct ConnectionAddresses {
  boost::asio::ip::address local;
  boost::asio::ip::address peer;
};

// The request line as the access log shows it, e.g. `POST / HTTP/1.0`.
inline std::string RequestLineOf(const RequestHeader& header) {
  return std::string(header.method_text) + " " + std::string(header.target) +
         (header.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
}

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_REQUEST_HEADER_H_
