// The list of Debian's publicsuffix package, built into the program (service/access/CMakeLists.txt)
// where the platform has no library for it.
#include "service/access/public_suffix_list.h"
#include "service/access/site_name_lookup.h"

namespace vyk {

extern const char kPublicSuffixListText[];

std::string RegistrableDomainOf(std::string_view host) {
  // Read once, on the first look-up, and kept for the process.
  static const PublicSuffixList kList(kPublicSuffixListText);
  return std::string(kList.RegistrableDomain(host));
}

}  // namespace vyk
