// Addresses as the service reports and compares them.
#ifndef VYK_SERVICE_UTIL_IP_ADDRESS_H_
#define VYK_SERVICE_UTIL_IP_ADDRESS_H_

#include <boost/asio/ip/address.hpp>
#include <string>

namespace vyk {

// The same address whether a dual-stack socket shows it as IPv6 or not: ::ffff:127.0.0.1 is the
// IPv4 loopback address.
inline boost::asio::ip::address PlainAddress(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// An address as a URL or a console line writes it: an IPv6 one in brackets.
inline std::string AddressText(const boost::asio::ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_IP_ADDRESS_H_
