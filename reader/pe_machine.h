// The machine type a Windows library file is built for, read from its PE header: the service
// starts the reader host of that machine, so that a 64-bit service drives a 32-bit library.
#ifndef VYK_READER_PE_MACHINE_H_
#define VYK_READER_PE_MACHINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// The IMAGE_FILE_MACHINE_* values this project builds for.
inline constexpr std::uint16_t kPeMachineI386 = 0x014C;
inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;

// The machine field of a PE image's bytes (the file from its start), or nothing when they are
// not one (no "MZ", no "PE\0\0" where e_lfanew points, or too short).
std::optional<std::uint16_t> PeMachineOf(std::string_view image);
// The same for the file at `path`; nothing too when it cannot be read.
std::optional<std::uint16_t> PeMachineOfFile(const std::string& path);

}  // namespace vyk

#endif  // VYK_READER_PE_MACHINE_H_
