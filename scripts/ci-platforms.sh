#!/usr/bin/env bash
# Builds vyk-server and the reader simulator for every target platform and checks each build:
#   mingw-i686    Windows x86: DLL export names (the simulator's and the PC/SC reader library's)
#                 and every file's imports (its end-to-end tests need wine32 under qemu-i386 10:
#                 scripts/ci-install.sh runs them on the x86 zip)
#   mingw-x86_64  Windows x86-64: the same checks, then the end-to-end tests under wine
#   linux-x86     Linux x86 32-bit: the end-to-end tests under qemu-i386-static
#   linux-armhf   Linux ARM hard-float: the end-to-end tests under qemu-arm-static
# The end-to-end tests are the native build's e2e_tests, pointed at the cross build through
# VYK_E2E_SERVER / VYK_E2E_SIM / VYK_E2E_LIB_PATH (tests/support/server_process.h).
#
# Usage: scripts/ci-platforms.sh [target...]        (default: all four)
# Environment: VYK_CROSS_DIR   builds, logs and cached dependencies (default: build-cross/)
#              VYK_NATIVE_BUILD the native build whose tests/e2e_tests runs the cross builds
#                               (default: build/; configured if need be, e2e_tests brought up
#                               to date there)
# Installs what it needs (Debian packages, pugixml from Debian's source package), idempotently.
# Exits non-zero when any build or check fails, after a summary table.
set -euo pipefail

# The runner library; root, out, native, deps, logs; the targets' packages, triples and library
# paths; building.
. "$(dirname "${BASH_SOURCE[0]}")/cross-common.sh"

declare -A label=(
  [native]="native x86-64"
  [mingw-i686]="Windows x86"
  [mingw-x86_64]="Windows x86-64"
  [linux-x86]="Linux x86"
  [linux-armhf]="Linux ARM hf"
)
# How each target runs the end-to-end tests (e2e_filter in scripts/lib/ci.sh says which).
declare -A runner=(
  [mingw-x86_64]=wine
  [linux-x86]=qemu-i386
  [linux-armhf]=qemu-arm
)

pcsc_file() { echo "$out/$1/pcsc/$(basename "${lib_path[$1]}")"; }

e2e_binary() { echo "$native/tests/e2e_tests"; }

# Brings the native e2e_tests up to date (after ./test.sh there is nothing left to do).
native_e2e() {
  need_packages cmake make g++ libboost-dev libpugixml-dev libgtest-dev libgmock-dev libpsl-dev publicsuffix
  [ -f "$native/CMakeCache.txt" ] || (cd "$root" && cmake --preset release)
  cmake --build "$native" --target e2e_tests
}

e2e() {
  local target=$1 server
  server="$(server_file "$target")"
  local -a env=(VYK_E2E_SIM="$(sim_file "$target")" VYK_E2E_LIB_PATH="${lib_path[$target]}")
  case $target in
    mingw-x86_64)
      wine_env "$out/wine"
      # Where a DLL's MinGW runtime DLLs would be found, should one still import any (the import
      # checks report that separately).
      export WINEPATH='Z:\usr\x86_64-w64-mingw32\lib'
      wine_prefix wine64 300
      env+=(VYK_E2E_SERVER="/usr/lib/wine/wine64 $server" VYK_E2E_CONSOLE_CRLF=1)
      ;;
    linux-x86)
      # With -L alone the loader would take the build machine's 32-bit libc (if there is one)
      # from ld.so.cache, which does not go with the cross loader. The service's reader host is
      # a program of the same machine: the kernel hands it to qemu too, which finds the loader
      # through QEMU_LD_PREFIX in the environment the service passes on.
      local loader="-L /usr/i686-linux-gnu -E LD_LIBRARY_PATH=/usr/i686-linux-gnu/lib"
      loader+=" -E QEMU_LD_PREFIX=/usr/i686-linux-gnu"
      register_elf_runner i386 "$(command -v qemu-i386-static)" vyk-host-qemu-i386
      env+=(VYK_E2E_SERVER="qemu-i386-static $loader $server")
      ;;
    linux-armhf)
      register_elf_runner arm "$(command -v qemu-arm-static)" vyk-host-qemu-arm
      env+=(VYK_E2E_SERVER="qemu-arm-static -L /usr/arm-linux-gnueabihf -E QEMU_LD_PREFIX=/usr/arm-linux-gnueabihf $server")
      ;;
  esac
  env "${env[@]}" timeout 900 "$(e2e_binary)" --gtest_filter="${e2e_filter[${runner[$target]}]}"
}

# step TARGET NAME FUNCTION ARGS...: a logged step (scripts/lib/ci.sh) of the target.
row() { printf '%-15s %-12s' "$@"; }
step() {
  local target=$1 name=$2
  shift 2
  ci_step "$logs/$target-$name.log" "$(row "${label[$target]}" "$name")" "$@"
}
skip() { ci_skip "$(row "${label[$1]}" "$2")" "$3"; }

ci_dispatch "$@"

all_targets=(mingw-i686 mingw-x86_64 linux-x86 linux-armhf)
targets=("$@")
[ $# -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  [ -n "${label[$target]:-}" ] && [ "$target" != native ] ||
    { echo "unknown target: $target (one of: ${all_targets[*]})" >&2; exit 2; }
done

mkdir -p "$out" "$logs" "$deps"

wanted=(cmake make g++ libboost-dev dpkg-dev)
for target in "${targets[@]}"; do
  read -r -a more <<<"${packages[$target]}"
  wanted+=("${more[@]}")
done
need_packages "${wanted[@]}"
boost_headers

native_ready=1
if [[ " ${targets[*]} " == *" mingw-x86_64 "* || " ${targets[*]} " == *" linux-"* ]]; then
  if ! step native e2e_tests native_e2e; then native_ready=0; fi
fi

for target in "${targets[@]}"; do
  if ! step "$target" build build "$target"; then
    skip "$target" checks "build failed"
    continue
  fi
  case $target in
    mingw-*)
      step "$target" dll-exports check_exports "$target" || true
      step "$target" dll-imports check_imports "$target" "$(sim_file "$target")" || true
      step "$target" exe-imports check_imports "$target" "$(server_file "$target")" || true
      step "$target" host-imports check_imports "$target" "$(host_file "$target")" || true
      step "$target" pcsc-exports check_exports "$target" "$(pcsc_file "$target")" || true
      step "$target" pcsc-imports check_imports "$target" "$(pcsc_file "$target")" || true
      ;;
  esac
  if [ -n "${runner[$target]:-}" ]; then
    if [ "$native_ready" = 1 ]; then
      step "$target" e2e e2e "$target" || true
    else
      skip "$target" e2e "no native e2e_tests"
    fi
  else
    skip "$target" run "end-to-end in scripts/ci-install.sh"
  fi
done

ci_summary "Platform builds and checks" "$(row platform step)" platforms "$logs"
