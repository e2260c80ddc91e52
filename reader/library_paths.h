// The reader library's file on each platform, relative to the service's working directory, with
// plain separators, as the loader is given them. The build reads
// this file too (the reader libraries are named after it, and the CI scripts place libraries by
// it), so each path is written here only.
#ifndef VYK_READER_LIBRARY_PATHS_H_
#define VYK_READER_LIBRARY_PATHS_H_

namespace vyk {

inline constexpr const char* kLibraryWindowsX86 = "lib/windows/x86/Tolvane-x86.dll";
inline constexpr const char* kLibraryWindowsX8664 = "lib/windows/x86_64/Tolvane-x86_64.dll";
inline constexpr const char* kLibraryLinuxArmHf = "lib/linux/arm-hf/libTolvane-armhf.so";
inline constexpr const char* kLibraryLinuxX86 = "lib/linux/x86/libTolvane-x86.so";
inline constexpr const char* kLibraryLinuxX8664 = "lib/linux/x86_64/libTolvane-x86_64.so";
inline constexpr const char* kLibraryMacos = "lib/macos/x86_64/libTolvane-x86_64.dylib";

}  // namespace vyk

#endif  // VYK_READER_LIBRARY_PATHS_H_
