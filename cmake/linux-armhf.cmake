# Linux ARM hard-float with Debian's arm-linux-gnueabihf cross compiler; runs under
# qemu-arm-static (see CMAKE_CROSSCOMPILING_EMULATOR below).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VYK_CROSS_TRIPLE arm-linux-gnueabihf)
set(VYK_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
