/*
 * Reads the ask-mode keys from a parsed table, stopping at the first bad value with an exception,
 * and separately turns a finished origin policy into warning lines; the two functions share no
 * state.
 */
#include "service/app/origin_settings.h"

#include <algorithm>

#include "service/form/int_text.h"
#include "service/util/console.h"

namespace vyk {

OriginSettings OriginSettingsOf(const ConfigTable& config) {
  OriginSettings settings;
  if (const std::string* ask = FindConfig(config, "ASK_NEW_ORIGINS")) {
    // Case counts but surrounding space does not: " yes " passes, "Yes" throws.
    const std::string_view value = TrimAsciiSpace(*ask);
    if (value != "yes" && value != "no") {
      throw ConfigError("ASK_NEW_ORIGINS \"" + EscapeForLog(*ask) + "\" is not yes or no");
    }
    settings.ask = value == "yes";
  }
  if (const std::string* file = FindConfig(config, "ORIGINS_FILE")) {
    settings.origins_file = std::string(TrimAsciiSpace(*file));
    // Tested after trimming, so an entry of only spaces is refused too; an absent key keeps the
    // default name.
    if (settings.origins_file.empty()) throw ConfigError("ORIGINS_FILE is empty");
  }
  const std::string* listed = FindConfig(config, "ALLOWED_ORIGINS");
  // The whole trimmed value must be "*"; an absent list passes.
  if (settings.ask && listed != nullptr && TrimAsciiSpace(*listed) == "*") {
    throw ConfigError(
        "ALLOWED_ORIGINS \"*\" lets every origin call, ASK_NEW_ORIGINS yes asks for each: "
        "keep one of them");
  }
  return settings;
}

std::vector<std::string> OriginWarnings(const OriginPolicy& policy) {
  std::vector<std::string> lines;
  const std::vector<std::string>& origins = policy.origins();
  if (std::find(origins.begin(), origins.end(), "null") != origins.end()) {
    lines.emplace_back(
        "vyk-server: warning: ALLOWED_ORIGINS lists null, so every sandboxed frame and every page "
        "opened as a file may call");
  }
  return lines;
}

}  // namespace vyk
