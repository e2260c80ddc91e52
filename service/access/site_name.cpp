#include "service/access/site_name.h"

#include <boost/asio/ip/address.hpp>

#include "service/access/site_name_lookup.h"

namespace vyk {

std::string SiteOfHost(std::string_view host) {
  if (host.empty() || host.front() == '[') return std::string(host);
  boost::system::error_code not_an_address;
  static_cast<void>(boost::asio::ip::make_address_v4(std::string(host), not_an_address));
  if (!not_an_address) return std::string(host);
  const std::string site = RegistrableDomainOf(host);
  return site.empty() ? std::string(host) : site;
}

std::string SiteOfOrigin(std::string_view origin) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return std::string(origin);
  std::string_view host = origin.substr(scheme_end + 3);
  if (!host.empty() && host.front() == '[') {
    return std::string(host.substr(0, host.find(']') + 1));
  }
  host = host.substr(0, host.find(':'));
  return SiteOfHost(host);
}

}  // namespace vyk
