// The Public Suffix List's rules, read from the list's own text (public_suffix_list.dat): which
// part of a host name is a public suffix ("com", "co.uk", "github.io"), and so which part is the
// registrable domain that a person recognises a site by. Used where the platform has no library
// for it (site_name.h); the rules are matched as the list's own documentation states them.
#ifndef VYK_SERVICE_ACCESS_PUBLIC_SUFFIX_LIST_H_
#define VYK_SERVICE_ACCESS_PUBLIC_SUFFIX_LIST_H_

#include <string>
#include <string_view>
#include <unordered_set>

namespace vyk {

class PublicSuffixList {
 public:
  // `text` is the list as published: one rule a line, "//" comments, "*." wildcards and "!"
  // exceptions, ICANN and private sections alike.
  explicit PublicSuffixList(std::string_view text);

  // Of a lower-case host name (ASCII labels, no trailing dot): its public suffix and one more
  // label; empty when the host is a public suffix itself or has an empty label.
  std::string_view RegistrableDomain(std::string_view host) const;

 private:
  std::unordered_set<std::string> rules_;
  std::unordered_set<std::string> wildcards_;   // "*.ck" as "ck"
  std::unordered_set<std::string> exceptions_;  // "!www.ck" as "www.ck"
};

}  // namespace vyk

#endif  // VYK_SERVICE_ACCESS_PUBLIC_SUFFIX_LIST_H_
