// The one platform difference of site_name.h: where the Public Suffix List comes from. One of
// site_name_psl.cpp (Debian's libpsl) and site_name_builtin.cpp (the list built in) is built.
#ifndef VYK_SERVICE_ACCESS_SITE_NAME_LOOKUP_H_
#define VYK_SERVICE_ACCESS_SITE_NAME_LOOKUP_H_

#include <string>
#include <string_view>

namespace vyk {

// Of a lower-case domain name: its registrable domain, or empty when it has none (a public
// suffix, an empty label).
std::string RegistrableDomainOf(std::string_view host);

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_SITE_NAME_LOOKUP_H_
