// Names nobody can tell beforehand: question tickets, the decisions file's new copies.
#ifndef VYK_SERVICE_UTIL_RANDOM_HEX_H_
#define VYK_SERVICE_UTIL_RANDOM_HEX_H_

#include <cstddef>
#include <string>

namespace vyk {

// `bytes` bytes from the system's source of randomness, as lower-case hexadecimal text. Throws
// what std::random_device throws when the system has none.
std::string RandomHex(std::size_t bytes);

}  // namespace vyk

#endif  // VYK_SERVICE_UTIL_RANDOM_HEX_H_
