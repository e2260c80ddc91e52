// The configuration keys of ask mode: "ASK_NEW_ORIGINS" and "ORIGINS_FILE", and the warnings
// that the origins configuration earns at start.
#ifndef VYK_SERVICE_APP_ORIGIN_SETTINGS_H_
#define VYK_SERVICE_APP_ORIGIN_SETTINGS_H_

#include <string>
#include <vector>

#include "service/app/config.h"
#include "service/http/origin_policy.h"

namespace vyk {

struct OriginSettings {
  bool ask = false;                          // "ASK_NEW_ORIGINS" yes
  std::string origins_file = "origins.txt";  // "ORIGINS_FILE", in the working folder by default
};

// Throws ConfigError for an "ASK_NEW_ORIGINS" other than yes or no, for an empty "ORIGINS_FILE",
// and for ask mode beside "ALLOWED_ORIGINS" "*".
OriginSettings OriginSettingsOf(const ConfigTable& config);

// Lines for the console at start: "null" listed in "ALLOWED_ORIGINS" lets sandboxed frames and
// files call.
std::vector<std::string> OriginWarnings(const OriginPolicy& policy);

}  // namespace vyk

#endif  // VYK_SERVICE_APP_ORIGIN_SETTINGS_H_
