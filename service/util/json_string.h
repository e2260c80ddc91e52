// The one way the service writes a string into JSON: quoted, with every byte that JSON or a
// reader's parser could trip on escaped. The output is ASCII and always a valid JSON string,
// whatever the bytes: a byte outside printable ASCII becomes \u00NN, the code point of the same
// number, so the text read back maps byte for byte to what was written.
#ifndef VYK_SERVICE_UTIL_JSON_STRING_H_
#define VYK_SERVICE_UTIL_JSON_STRING_H_

#include <string>
#include <string_view>

namespace vyk {

// Appends `text` to `json` as a JSON string, quotes included.
void AppendJsonString(std::string& json, std::string_view text);

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_JSON_STRING_H_
