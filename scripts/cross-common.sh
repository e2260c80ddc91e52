# What the cross builds share, sourced by scripts/ci-platforms.sh, scripts/ci-install.sh,
# scripts/ci-msi.sh and scripts/package.sh: the runner library (scripts/lib/ci.sh), the folders,
# each target's Debian packages, compiler triple and reader library path, pugixml built for the
# target, the build of the service and the simulator, the checks of a Windows file's exports and
# imports, and qemu-i386 for running the x86 build. Sets root, out, native, deps, logs and dist.
. "$(dirname "${BASH_SOURCE[0]}")/lib/ci.sh"
root="$ci_root"
out="${VYK_CROSS_DIR:-$root/build-cross}"
native="${VYK_NATIVE_BUILD:-$root/build}"
deps="$out/deps"
logs="$out/logs"
dist="${VYK_DIST_DIR:-$root/dist}"

declare -A packages=(
  [mingw-i686]="g++-mingw-w64-i686-posix binutils-mingw-w64-i686"
  [mingw-x86_64]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64"
  [linux-x86]="g++-i686-linux-gnu qemu-user-static"
  [linux-armhf]="g++-arm-linux-gnueabihf qemu-user-static"
)
declare -A triple=(
  [mingw-i686]=i686-w64-mingw32
  [mingw-x86_64]=x86_64-w64-mingw32
  [linux-x86]=i686-linux-gnu
  [linux-armhf]=arm-linux-gnueabihf
)
# Where the service looks for the reader library on each target (and the simulator's file name),
# read from the one table of library paths.
library_path() {
  sed -n "s|.*$1 = \"\(.*\)\";|\1|p" "$root/reader/library_paths.h"
}
declare -A lib_path=(
  [mingw-i686]=$(library_path kLibraryWindowsX86)
  [mingw-x86_64]=$(library_path kLibraryWindowsX8664)
  [linux-x86]=$(library_path kLibraryLinuxX86)
  [linux-armhf]=$(library_path kLibraryLinuxArmHf)
)

# apt_download STATE SUITE ARCH TO PACKAGE...: downloads the packages of another Debian release
# or architecture into TO, with apt's lists kept in STATE; the machine's apt setup is left alone.
apt_download() {
  local state=$1 suite=$2 arch=$3 to=$4
  shift 4
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$to"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $suite main" >"$state/sources.list"
  local -a options=(-o Dir::Etc::sourcelist="$state/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache"
    -o Dir::State::status=/dev/null -o APT::Architecture="$arch"
    -o APT::Architectures::="$arch" -o Debug::NoLocking=1)
  apt-get "${options[@]}" update -qq
  # apt's download user cannot write into root's folders; apt says so and downloads as root.
  (cd "$to" && apt-get "${options[@]}" download "${@/%/:$arch}") 2>&1 | grep -v unsandboxed || true
  local package
  for package in "$@"; do
    compgen -G "$to/${package}_*_$arch.deb" >/dev/null ||
      { echo "could not download $package ($suite, $arch)" >&2; return 1; }
  done
}

# The project version, as the native build was configured.
version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt"; }
# The Windows builds by architecture.
declare -A zip_target=([x86]=mingw-i686 [x86_64]=mingw-x86_64)

# wine64 and wine32 (dpkg's i386 architecture added for it once), and the packages named.
need_wine32() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture to dpkg (for wine32)"
    dpkg --add-architecture i386
    apt_get update -qq
  fi
  need_packages wine64 wine32:i386 "$@"
}

# qemu-i386 version 10: the static binary of Debian 13's qemu-user, kept under $deps.
qemu10() {
  local qemu="$deps/qemu10/qemu-i386"
  if [ ! -x "$qemu" ]; then
    rm -rf "$deps/qemu10"
    apt_download "$deps/debian-trixie" trixie amd64 "$deps/qemu10" qemu-user >&2
    dpkg-deb --fsys-tarfile "$deps/qemu10/"qemu-user_*_amd64.deb |
      tar -x -O ./usr/bin/qemu-i386 >"$qemu.part"
    chmod 0755 "$qemu.part"
    mv "$qemu.part" "$qemu"
    rm -f "$deps/qemu10/"*.deb
  fi
  echo "$qemu"
}

binfmt=/proc/sys/fs/binfmt_misc
remove_binfmt_entry() {
  [ ! -e "$binfmt/$1" ] || echo -1 >"$binfmt/$1"
}

# ELF programs of one machine ("i386" or "arm") run by `qemu` while this step runs, under the
# binfmt_misc entry `name`. Flag F: the kernel opens the interpreter now, so it is found whatever
# the program's root or path.
register_elf_runner() {
  local machine=$1 qemu=$2 name=$3 magic mask
  case $machine in
    i386)
      magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
      mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    arm)
      magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
      mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
  esac
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    ci_at_exit umount "$binfmt"
  fi
  ci_at_exit remove_binfmt_entry "$name"
  remove_binfmt_entry "$name"
  echo ":$name:M::$magic:$mask:$qemu:F" >"$binfmt/register"
}

# 32-bit x86 programs run by qemu-i386 10 (qemu10) while this step runs: wine32's processes.
register_qemu() { register_elf_runner i386 "$1" vyk-qemu-i386; }

# Debian's pugixml source, unpacked with its patches into $deps/src/pugixml.
pugixml_source() {
  [ -f "$deps/src/pugixml/CMakeLists.txt" ] && return 0
  if ! apt-cache showsrc pugixml 2>/dev/null | grep -q '^Package: pugixml'; then
    if ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list \
        /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
      local codename
      codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
      echo "Adding Debian source packages ($codename) to apt's sources"
      printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
        "Suites: $codename" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        $SUDO tee /etc/apt/sources.list.d/vyk-deb-src.sources >/dev/null
    fi
    apt_get update -qq
  fi
  rm -rf "$deps/src"
  mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get source -qq pugixml) >"$logs/pugixml-source.log" 2>&1
  local unpacked
  unpacked="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'pugixml-*' | head -n 1)"
  [ -n "$unpacked" ] || { cat "$logs/pugixml-source.log"; return 1; }
  mv "$unpacked" "$deps/src/pugixml"
}

# A static pugixml for the target under $deps/<target>, kept between runs.
pugixml_build() {
  local target=$1
  [ -f "$deps/$target/lib/cmake/pugixml/pugixml-config.cmake" ] && return 0
  pugixml_source
  rm -rf "$deps/build-$target"
  cmake -S "$deps/src/pugixml" -B "$deps/build-$target" --toolchain "$root/cmake/$target.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$deps/$target"
  cmake --build "$deps/build-$target"
  cmake --install "$deps/build-$target"
}

# Boost is header-only: a folder holding only /usr/include/boost, so that the cross compilers do
# not see the build machine's C library headers beside it.
boost_headers() {
  mkdir -p "$deps/boost-headers"
  ln -sfn /usr/include/boost "$deps/boost-headers/boost"
}

build() {
  local target=$1
  pugixml_build "$target"
  # The PC/SC reader library on Windows only: WinSCard is a system DLL there, while the cross
  # Linux targets have no pcsc-lite of their own architecture. It comes out as
  # <build>/pcsc/<the simulator's file name>.
  local pcsc=OFF targets=(vyk-server vyk-reader-host tolvane_sim)
  if [[ $target == mingw-* ]]; then
    pcsc=ON
    targets+=(tolvane_pcsc)
  fi
  cmake -S "$root" -B "$out/$target" --toolchain "$root/cmake/$target.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_BUILD_TESTS=OFF -DBUILD_TESTING=OFF \
    -Dpugixml_DIR="$deps/$target/lib/cmake/pugixml" -DVYK_BUILD_PCSC=$pcsc \
    -DBoost_INCLUDE_DIR="$deps/boost-headers" -DBoost_NO_BOOST_CMAKE=ON
  cmake --build "$out/$target" --target "${targets[@]}"
}

server_file() {
  case $1 in mingw-*) echo "$out/$1/vyk-server.exe" ;; *) echo "$out/$1/vyk-server" ;; esac
}

# The reader host the service starts beside itself.
host_file() {
  case $1 in mingw-*) echo "$out/$1/vyk-reader-host.exe" ;; *) echo "$out/$1/vyk-reader-host" ;; esac
}

sim_file() { echo "$out/$1/sim/$(basename "${lib_path[$1]}")"; }

mapfile -t exports <"$root/tolvane/exports.txt"
# DLLs every Windows has; anything else would have to be shipped beside the program.
system_dlls="kernel32.dll msvcrt.dll ws2_32.dll mswsock.dll advapi32.dll user32.dll ntdll.dll
             bcrypt.dll shell32.dll ole32.dll ucrtbase.dll winscard.dll"

# The reader functions are exported by their plain names: no @N, no leading underscore.
check_exports() {
  local target=$1 dll=${2:-$(sim_file "$1")}
  local names
  names="$("${triple[$target]}-objdump" -p "$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')"
  echo "exports of $(basename "$dll"):"
  echo "$names"
  local name bad=0
  for name in "${exports[@]}"; do
    grep -qx "$name" <<<"$names" || { echo "missing export: $name"; bad=1; }
  done
  if grep -E '@|^_' <<<"$names"; then
    echo "decorated export names above"
    bad=1
  fi
  if [ "$target" = mingw-i686 ]; then
    # 32-bit: the functions are stdcall, as the service calls them (TOLVANE_CALL); the symbol table
    # keeps their decorated names.
    local symbols
    symbols="$("${triple[$target]}-nm" "$dll")"
    for name in "${exports[@]}"; do
      grep -Eq " T _$name@[0-9]+\$" <<<"$symbols" || { echo "not stdcall: $name"; bad=1; }
    done
  fi
  return $bad
}

# Only system DLLs imported: nothing of the MinGW runtime needs shipping beside the file.
check_imports() {
  local target=$1 file=$2
  local dlls dll bad=0
  dlls="$("${triple[$target]}-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')"
  echo "imports of $(basename "$file"):" $dlls
  for dll in $dlls; do
    dll="${dll,,}"
    [[ " $system_dlls " == *[[:space:]]"$dll"[[:space:]]* || "$dll" == api-ms-win-* ]] && continue
    echo "not a system DLL: $dll"
    bad=1
  done
  return $bad
}

