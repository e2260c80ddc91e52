// What an admitted site may do: read cards only, or read and change them.
#ifndef VYK_SERVICE_HTTP_ACCESS_SCOPE_H_
#define VYK_SERVICE_HTTP_ACCESS_SCOPE_H_

namespace vyk {

enum class AccessScope { kRead, kChange };

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_ACCESS_SCOPE_H_
