// Who may use the service from a web page: the origins allowed to call it, the check of the Host
// header that comes with a list of them, and the Access-Control headers of the replies to the
// requests let through. By default every origin may call and every reply says
// "Access-Control-Allow-Origin: *"; a list closes the service to every other page.
#ifndef VYK_SERVICE_ACCESS_ORIGIN_POLICY_H_
#define VYK_SERVICE_ACCESS_ORIGIN_POLICY_H_

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

class OriginPolicyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Access-Control lines of a reply when every origin may call.
inline constexpr std::string_view kEveryOriginCorsHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n";

// The longest origin taken, "scheme://" and port included, and the longest host name in one (as
// DNS allows): anything longer is no origin, so no list, file or console line holds one.
inline constexpr std::size_t kMaxOriginSize = 300;
inline constexpr std::size_t kMaxHostName = 253;

// What of a request says who sent it, and the connection's two ends: the address it came in on
// (for the Host check) and the client's (the console answers loopback clients only). The texts
// are the header's, as sent.
struct RequestFacts {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> host;
  std::optional<std::string_view> sec_fetch_site;  // who made the browser send it
  boost::asio::ip::address local;
  boost::asio::ip::address peer;
};

// The reason given for a request whose Host names another machine.
std::string HostRefusalText(const RequestFacts& facts);

// What the policy says about one request.
struct OriginVerdict {
  enum class Kind {
    kAllowed,
    kRefusedOrigin,     // its Origin is not listed
    kRefusedHost,       // its Host names another machine: a page's name pointed at us
    kRefusedCrossSite,  // no Origin, but its Sec-Fetch-Site says another site's page sent it
    kRefusedPeer,       // a console route, from another machine
  };
  Kind kind = Kind::kAllowed;
  // For an allowed request, the value of Access-Control-Allow-Origin: "*", a listed origin (the
  // policy's own text, which lives as long as the policy), or empty for a request without Origin
  // under a list, whose replies name no origin.
  std::string_view allow_origin = "*";
  // The replies depend on the Origin header: "Vary: Origin", so no cache gives one origin's
  // reply to another.
  bool vary = false;

  bool allowed() const { return kind == Kind::kAllowed; }
};

class OriginPolicy {
 public:
  // Every origin may call.
  OriginPolicy() = default;

  // The policy of a list of origins, separated by commas, blanks around them ignored: each
  // `scheme://host` or `scheme://host:port`, or `null`. Nothing, or `*` alone, lets every origin
  // call. Schemes and hosts are taken in lower case and a scheme's default port is left out, as
  // browsers send them. Throws OriginPolicyError for an entry that is not an origin.
  static OriginPolicy Parse(std::string_view list);

  bool EveryOrigin() const { return origins_.empty(); }
  const std::vector<std::string>& origins() const { return origins_; }

  // The listed origin's own text, or null when `origin` is not listed.
  const std::string* Listed(std::string_view origin) const;

 private:
  std::vector<std::string> origins_;  // empty: every origin
};

// Whether a Host header's value names this machine as a client reached it: "localhost", a
// loopback address, or `local`, each with or without a port.
bool HostNamesThisMachine(std::string_view host, const boost::asio::ip::address& local);

// `text` as browsers send an origin (lower case, no default port), or nullopt when it is not an
// origin; "null" is returned as it is. An origin is `scheme://host` or `scheme://host:port`, at
// most kMaxOriginSize bytes, with a host of DNS letters, digits, "-" and "." (at most
// kMaxHostName) or a bracketed IPv6 address without a zone.
std::optional<std::string> NormalOriginOf(std::string_view text);

// Whether a request without Origin was sent by another site's page (an image, a frame, a link or
// a form navigation): its Sec-Fetch-Site says "cross-site" or "same-site".
bool SentByAnotherSite(const RequestFacts& facts);

// Appends the Access-Control lines (and "Vary: Origin" with a list) of a reply to an allowed
// request: every reply the service gives a request the policy let through carries them.
void AppendCorsHeaders(std::string& reply, const OriginVerdict& verdict);

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_ORIGIN_POLICY_H_
