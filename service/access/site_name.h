// The site a person knows a web page by: its host's registrable domain by the Public Suffix List
// ("shop.example.co.uk" for https://till.shop.example.co.uk:8443), which the console and the
// question page show large and first, and which shares the limits of its subdomains (event
// streams, the pending list). Debian's libpsl answers where the platform has it; elsewhere the
// list of Debian's publicsuffix package is built into the program (public_suffix_list.h).
#ifndef VYK_SERVICE_ACCESS_SITE_NAME_H_
#define VYK_SERVICE_ACCESS_SITE_NAME_H_

#include <string>
#include <string_view>

namespace vyk {

// Of a lower-case host name: its registrable domain; the host itself when it is an IP address
// (bracketed for IPv6), a public suffix ("localhost", "github.io") or not a domain name.
std::string SiteOfHost(std::string_view host);

// Of an origin in its normal form (scheme://host[:port]): its host's site; "null" and anything
// that is not an origin give themselves.
std::string SiteOfOrigin(std::string_view origin);

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_SITE_NAME_H_
