# What the cross toolchain files share: Debian's <triple>-gcc/g++ and their own root, so that
# nothing of the build machine's libraries or headers is picked up by find_package/find_path.
# Dependencies built for the target are passed in by their own paths (pugixml_DIR,
# Boost_INCLUDE_DIR), which are used as given.
if(VYK_CROSS_TRIPLE MATCHES "mingw32$")
  # The posix thread model: the win32 one has no std::thread in GCC 12.
  set(CMAKE_C_COMPILER ${VYK_CROSS_TRIPLE}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${VYK_CROSS_TRIPLE}-g++-posix)
  set(CMAKE_RC_COMPILER ${VYK_CROSS_TRIPLE}-windres)
else()
  set(CMAKE_C_COMPILER ${VYK_CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${VYK_CROSS_TRIPLE}-g++)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VYK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VYK_CROSS_QEMU)
  # With -L alone the target's loader would take the build machine's 32-bit libc from
  # ld.so.cache when one is installed; the library path keeps loader and libc together.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYK_CROSS_QEMU} -L /usr/${VYK_CROSS_TRIPLE}
      -E LD_LIBRARY_PATH=/usr/${VYK_CROSS_TRIPLE}/lib)
endif()
