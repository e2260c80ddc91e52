# Windows x86 (32-bit) with Debian's MinGW-w64 cross compiler, posix thread model (std::thread).
#   cmake -S . -B build-win32 --toolchain cmake/mingw-i686.cmake -Dpugixml_DIR=... \
#         -DBoost_INCLUDE_DIR=... -DVYK_BUILD_TESTS=OFF -DBUILD_TESTING=OFF
# scripts/ci-platforms.sh shows where pugixml and the Boost headers come from.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VYK_CROSS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
