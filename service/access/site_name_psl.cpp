// Debian's libpsl, with the newest list it has: the publicsuffix package's, kept up to date by
// the system, or the one libpsl was built with.
#include <libpsl.h>

#include "service/access/site_name_lookup.h"

namespace vyk {

std::string RegistrableDomainOf(std::string_view host) {
  // Loaded once, on the first look-up, and kept for the process.
  static const psl_ctx_t* const kList = psl_latest(nullptr);
  const std::string text(host);
  const char* const domain =
      kList != nullptr ? psl_registrable_domain(kList, text.c_str()) : nullptr;
  return domain != nullptr ? std::string(domain) : std::string();
}

}  // namespace vyk
