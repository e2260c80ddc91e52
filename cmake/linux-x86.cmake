# Linux x86 (32-bit). Debian's i686 cross compiler rather than g++ -m32: gcc-multilib cannot be
# installed beside the ARM cross compiler. Runs on x86-64 under qemu-i386-static (see
# CMAKE_CROSSCOMPILING_EMULATOR below).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VYK_CROSS_TRIPLE i686-linux-gnu)
set(VYK_CROSS_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
