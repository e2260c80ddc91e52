#include "service/access/public_suffix_list.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vyk {

PublicSuffixList::PublicSuffixList(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // A rule is the line's first word; the rest of the line is ignored.
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    line = line.substr(0, line.find_first_of(" \t\r"));
    if (line.substr(0, 2) == "//") continue;
    std::string rule(line);
    for (char& c : rule) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (rule.front() == '!') {
      exceptions_.insert(rule.substr(1));
    } else if (rule.substr(0, 2) == "*.") {
      wildcards_.insert(rule.substr(2));
    } else {
      rules_.insert(rule);
    }
  }
}

std::string_view PublicSuffixList::RegistrableDomain(std::string_view host) const {
  // Where each label starts, the first label first.
  std::vector<std::size_t> starts{0};
  for (std::size_t at = 0; at < host.size(); ++at) {
    if (host[at] == '.') starts.push_back(at + 1);
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t label_end = i + 1 < starts.size() ? starts[i + 1] - 1 : host.size();
    if (label_end == starts[i]) return {};  // an empty label
  }
  // The longest matching rule prevails, an exception over every other; with none, "*" does: the
  // last label alone is the suffix. `suffix` is the index of the suffix's first label.
  std::size_t suffix = starts.size() - 1;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::string candidate(host.substr(starts[i]));
    if (exceptions_.count(candidate) != 0) {
      suffix = i + 1;
      break;
    }
    const bool wildcard =
        i + 1 < starts.size() && wildcards_.count(std::string(host.substr(starts[i + 1]))) != 0;
    if (rules_.count(candidate) != 0 || wildcard) {
      suffix = i;
      break;
    }
  }
  if (suffix == 0) return {};  // the host is a public suffix
  return host.substr(starts[suffix - 1]);
}

}  // namespace vyk
