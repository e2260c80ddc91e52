#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and installs and runs each kind as a user would:
#   packages      scripts/package.sh: the two Windows zips and the three Debian packages
#   lintian       lintian on every .deb: no errors
#   unit          systemd-analyze verify on the unit as installed; systemd-analyze security
#                 --offline=true on it: an exposure level of 2.0 or lower
#   deb-install   the amd64 .deb installed with dpkg -i into a Debian minbase tree (debootstrap,
#                 kept between runs), the simulator registered as the reader library the way
#                 README.Debian says, the service started there (chroot) as the unit's
#                 ExecStart and WorkingDirectory say, as a user of its own in group plugdev,
#                 answering commands over loopback, stopped with SIGINT (its stop texts); then
#                 purged
#   zip-contents  both zips: their file lists, the exports and imports of every DLL and EXE
#   zip-wine64    the x86-64 zip unpacked, the simulator DLL put in place, vyk-server.exe run under
#                 wine64: --version, answering commands, stopped with SIGINT
#   zip-x86-e2e   the x86 zip's vyk-server.exe with the x86 simulator DLL through the end-to-end
#                 tests (Ctrl-C included): classic wine32 whose 32-bit processes run under
#                 qemu-i386 10 (Debian 13's qemu-user), registered with binfmt_misc while the
#                 step runs (this machine runs no 32-bit x86 code itself)
#
# Usage: scripts/ci-install.sh [step...]   (default: all, in the order above)
# Environment: VYK_CROSS_DIR, VYK_NATIVE_BUILD as for scripts/ci-platforms.sh; VYK_DIST_DIR as
#              for scripts/package.sh.
# Installs what it needs, idempotently (the i386 architecture is added to dpkg for wine32);
# mounts and binfmt_misc entries are undone when each step ends. Exits non-zero when any step
# fails, after a summary table.
set -euo pipefail

script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
. "$(dirname "$script")/cross-common.sh"
dist="${VYK_DIST_DIR:-$root/dist}"
work="$out/install"

version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt"; }
zip_name() { echo "vyk-server-$(version)-windows-$1"; }
deb_file() { echo "$dist/vyk-server_$(version)_$1.deb"; }

# A port nobody listens on, for a service started by hand.
free_port() {
  local port
  for port in $(shuf -i 20000-45000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# Sets SERVER_PORT in a constants.xml.
set_port() { sed -i "s|<entry key=\"SERVER_PORT\">[0-9]*</entry>|<entry key=\"SERVER_PORT\">$2</entry>|" "$1"; }

wait_for() {
  local file=$1 text=$2 seconds=$3 pid=${4:-}
  local deadline=$((SECONDS + seconds))
  until grep -q "$text" "$file" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "no \"$text\" in $file after ${seconds}s"; return 1; }
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || { echo "exited before \"$text\""; return 1; }
    sleep 0.2
  done
}

# Each command answered with status 0 over loopback.
ask() {
  local port=$1 command reply
  shift
  for command in "$@"; do
    reply="$(curl -sS --max-time 20 -d "vYkFunct=$command" "http://127.0.0.1:$port/")"
    # The command's name only: its parameters may hold key bytes.
    echo "${command%%&*}: $reply"
    grep -q '"zqStatus":"0"' <<<"$reply" ||
      { echo "${command%%&*} was not answered with status 0"; return 1; }
  done
}

# SIGINT to the process; it must print the stop texts and exit 0.
interrupt() {
  local pid=$1 console=$2 status=0
  kill -INT "$pid"
  local deadline=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "still running 30s after SIGINT"; kill -KILL "$pid"; return 1; }
    sleep 0.2
  done
  wait "$pid" || status=$?
  tr -d '\r' <"$console" >"$console.lf"
  echo "console:"
  cat "$console.lf"
  grep -qx 'Server stopped' "$console.lf" && grep -qx 'Program close ' "$console.lf" ||
    { echo "stop texts missing"; return 1; }
  [ "$status" -eq 0 ] || { echo "exit status $status after SIGINT"; return 1; }
}

step_packages() { "$root/scripts/package.sh"; }

step_lintian() {
  need_packages lintian
  local deb bad=0
  for deb in "$dist"/vyk-server_*.deb; do
    echo "== $(basename "$deb")"
    lintian --allow-root --info "$deb" | tee "$work/lintian.txt" || true
    if grep -q '^E: ' "$work/lintian.txt"; then bad=1; fi
  done
  return $bad
}

# A Debian minbase tree with the program's libraries and systemd (for systemd-analyze verify),
# made once and copied afresh for each run.
minbase_root() {
  local pristine="$deps/bookworm-minbase"
  if [ ! -f "$pristine/.complete" ]; then
    need_packages debootstrap
    rm -rf "$pristine"
    debootstrap --variant=minbase --include=libpugixml1v5,systemd bookworm "$pristine" \
      http://deb.debian.org/debian >"$logs/debootstrap.log" 2>&1 ||
      { tail -n 20 "$logs/debootstrap.log"; return 1; }
    touch "$pristine/.complete"
  fi
  rm -rf "$work/root"
  cp -a "$pristine" "$work/root"
}

# The amd64 package installed into the tree (or already there).
installed_root() {
  [ -f "$work/root/var/lib/dpkg/info/vyk-server.list" ] && return 0
  minbase_root
  cp "$(deb_file amd64)" "$work/root/tmp/vyk-server.deb"
  # A dependency the tree lacks (the PC/SC library's, say) is fetched as a user would.
  if ! chroot "$work/root" dpkg -i /tmp/vyk-server.deb; then
    chroot "$work/root" apt-get update -qq
    chroot "$work/root" apt-get install -f -y -qq
  fi
  chroot "$work/root" dpkg-query -W -f='${Status}\n' vyk-server | grep -qx 'install ok installed'
}

step_unit() {
  installed_root
  local unit="$work/root/lib/systemd/system/vyk-server.service"
  systemd-analyze verify --root="$work/root" /lib/systemd/system/vyk-server.service 2>&1 |
    tee "$work/verify.txt"
  if [ -s "$work/verify.txt" ]; then echo "systemd-analyze verify has findings"; return 1; fi
  systemd-analyze security --offline=true --no-pager "$unit" | tee "$work/security.txt" | tail -n 3
  # Exposure in tenths: 20 is 2.0.
  systemd-analyze security --offline=true --threshold=20 "$unit" >/dev/null ||
    { echo "exposure above 2.0"; return 1; }
}

# A unit setting as installed.
unit_value() {
  sed -n "s/^$1=//p" "$work/root/lib/systemd/system/vyk-server.service" | tail -n 1
}

step_deb_install() {
  need_packages curl
  installed_root
  local r="$work/root" home=/usr/lib/vyk-server
  echo "installed:"
  chroot "$r" dpkg -L vyk-server
  [ "$(readlink "$r$home/constants.xml")" = /etc/vyk-server/constants.xml ] ||
    { echo "constants.xml is not the link to /etc"; return 1; }
  grep -qx /etc/vyk-server/constants.xml "$r/var/lib/dpkg/info/vyk-server.conffiles"
  # The reader library as README.Debian says: copied to /usr/local, registered with
  # update-alternatives.
  local library name
  library="$(library_path kLibraryLinuxX8664)"
  name="$(basename "$library")"
  install -D -m 0644 "$native/sim/$name" "$r/usr/local/lib/vyk-server/$name"
  chroot "$r" update-alternatives --install "$home/$library" vyk-server-reader-library \
    "/usr/local/lib/vyk-server/$name" 50
  local port
  port="$(free_port)"
  set_port "$r/etc/vyk-server/constants.xml" "$port"
  local exec_start directory
  exec_start="$(unit_value ExecStart)"
  directory="$(unit_value WorkingDirectory)"
  echo "ExecStart=$exec_start WorkingDirectory=$directory port $port"
  # A user of its own (DynamicUser) in group plugdev (SupplementaryGroups), as the unit says.
  local group
  group="$(unit_value SupplementaryGroups)"
  group="$(chroot "$r" getent group "$group" | cut -d: -f3)"
  chroot --userspec=61875:61875 --groups="$group" "$r" /bin/sh -c \
    "cd '$directory' && exec $exec_start" >"$work/deb-out.txt" 2>"$work/deb-err.txt" &
  local pid=$!
  wait_for "$work/deb-out.txt" "SERVER START" 30 "$pid" || { cat "$work/deb-err.txt"; return 1; }
  ask "$port" OPEN_PORT GET_CARD_ID_EX GET_QUORIN_CARD_TYPE
  interrupt "$pid" "$work/deb-out.txt"
  echo "standard error:"
  cat "$work/deb-err.txt"
  chroot "$r" dpkg --purge vyk-server
  local left
  left="$(find "$r$home" "$r/etc/vyk-server" "$r/lib/systemd/system/vyk-server.service" \
    "$r/etc/alternatives/vyk-server-reader-library" 2>/dev/null || true)"
  [ -z "$left" ] || { echo "left after purge: $left"; return 1; }
  rm -rf "$r"
}

# The zips' files, exactly.
expected_zip_files() {
  local arch=$1 name
  name="$(zip_name "$arch")"
  local dll=Tolvane-$arch.dll
  local -a files=(CHANGELOG.txt README.txt autostart-install.cmd autostart-remove.cmd
    constants.xml "lib/windows/$arch/README.txt" "simulator/$dll" start.cmd vyk-server.exe)
  # The PC/SC reader library, when the build has one (as scripts/package.sh decides).
  if [ -f "$out/${zip_target[$arch]}/pcsc/$dll" ]; then files+=("lib/windows/$arch/$dll"); fi
  printf "$name/%s\n" "${files[@]}" | sort
}
declare -A zip_target=([x86]=mingw-i686 [x86_64]=mingw-x86_64)

step_zip_contents() {
  local arch bad=0
  for arch in x86 x86_64; do
    local name zip target=${zip_target[$arch]}
    name="$(zip_name "$arch")"
    zip="$dist/$name.zip"
    echo "== $(basename "$zip")"
    unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/files-$arch.txt"
    cat "$work/files-$arch.txt"
    if ! diff -u <(expected_zip_files "$arch") "$work/files-$arch.txt"; then
      echo "file list differs (- expected, + in the zip)"
      bad=1
    fi
    rm -rf "$work/unzip-$arch"
    unzip -q "$zip" -d "$work/unzip-$arch"
    local file
    while read -r file; do
      case $file in
        *.dll) check_exports "$target" "$file" || bad=1 ;;
      esac
      check_imports "$target" "$file" || bad=1
    done < <(find "$work/unzip-$arch" -type f \( -iname '*.dll' -o -iname '*.exe' \) | sort)
    # Windows text files: CRLF line ends.
    for file in "$work/unzip-$arch/$name/"*.cmd "$work/unzip-$arch/$name/README.txt"; do
      if grep -q $'[^\r]$' "$file"; then echo "not CRLF: $file"; bad=1; fi
    done
  done
  return $bad
}

wine_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# The zip unpacked as a user would; with "simulator", the simulator copied where the reader
# library goes, as README.txt says.
unpacked_zip() {
  local arch=$1 name
  name="$(zip_name "$arch")"
  rm -rf "$work/run-$arch"
  unzip -q "$dist/$name.zip" -d "$work/run-$arch"
  local dir="$work/run-$arch/$name"
  if [ "${2:-}" = simulator ]; then
    cp "$dir/simulator/Tolvane-$arch.dll" "$dir/lib/windows/$arch/Tolvane-$arch.dll"
  fi
  echo "$dir"
}

# `vyk-server.exe --version` prints this version; run in the program's folder.
check_version() {
  local shown
  shown="$(timeout 60 "$@" vyk-server.exe --version | tr -d '\r' || true)"
  echo "vyk-server.exe --version: $shown"
  [ "$shown" = "vyk-server $(version)" ] || { echo "expected: vyk-server $(version)"; return 1; }
}

step_zip_wine64() {
  need_packages wine64 curl
  wine_env "$out/wine"
  [ -f "$WINEPREFIX/system.reg" ] || timeout 300 /usr/lib/wine/wine64 wineboot --init
  local dir
  dir="$(unpacked_zip x86_64 simulator)"
  cd "$dir"
  check_version /usr/lib/wine/wine64
  local port
  port="$(free_port)"
  set_port constants.xml "$port"
  /usr/lib/wine/wine64 vyk-server.exe >"$work/wine64-out.txt" 2>"$work/wine64-err.txt" &
  local pid=$!
  wait_for "$work/wine64-out.txt" "SERVER START" 120 "$pid" || { cat "$work/wine64-err.txt"; return 1; }
  ask "$port" OPEN_PORT GET_CARD_ID_EX GET_QUORIN_CARD_TYPE \
    "BLOCK_READ_PK&authMode=96&blockAddress=4&key1=255&key2=255&key3=255&key4=255&key5=255&key6=255"
  interrupt "$pid" "$work/wine64-out.txt"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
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
binfmt_entry=vyk-qemu-i386
binfmt_mounted=0
undo_binfmt() {
  [ ! -e "$binfmt/$binfmt_entry" ] || echo -1 >"$binfmt/$binfmt_entry"
  [ "$binfmt_mounted" = 0 ] || umount "$binfmt"
  if [ -n "${WINEPREFIX:-}" ]; then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
}

# 32-bit x86 programs (i386 ELF) run by qemu-i386 while this step runs. Flag F: the kernel opens
# the interpreter now, so it is found whatever the program's root or path.
register_qemu() {
  local qemu=$1
  trap undo_binfmt EXIT
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    binfmt_mounted=1
  fi
  [ ! -e "$binfmt/$binfmt_entry" ] || echo -1 >"$binfmt/$binfmt_entry"
  local magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":$binfmt_entry:M::$magic:$mask:$qemu:F" >"$binfmt/register"
}

step_zip_x86_e2e() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture to dpkg (for wine32)"
    dpkg --add-architecture i386
    apt_get update -qq
  fi
  need_packages wine64 wine32:i386
  cmake --build "$native" -j2 --target e2e_tests >/dev/null
  local qemu
  qemu="$(qemu10)"
  "$qemu" --version | head -n 1
  register_qemu "$qemu"
  wine_env "$out/wine32"
  local started=$SECONDS
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 600 /usr/lib/wine/wine64 wineboot --init
    echo "wine prefix made: $((SECONDS - started))s"
  fi
  # The tests put the simulator into each server's folder: no library may lie beside the
  # program, where Windows looks first, so the zip's program runs from a folder of its own (the
  # zip's lib\ holds the PC/SC library).
  local dir alone
  started=$SECONDS
  dir="$(unpacked_zip x86)"
  alone="$work/x86-program"
  rm -rf "$alone" && mkdir -p "$alone" && cp "$dir/vyk-server.exe" "$alone/"
  # Also the first start, which takes longer than the ones after it.
  local version_ok=1
  (cd "$dir" && check_version /usr/lib/wine/wine) || version_ok=0
  echo "first start: $((SECONDS - started))s"
  # The end-to-end tests start /usr/lib/wine/wine, which becomes the qemu-i386 process running
  # the program (same process id): their SIGINT reaches the program as Ctrl-C. Left out, as
  # under wine64: finding the listening socket through /proc (wineserver holds it).
  VYK_E2E_SERVER="/usr/lib/wine/wine $alone/vyk-server.exe" \
    VYK_E2E_SIM="$dir/simulator/Tolvane-x86.dll" \
    VYK_E2E_LIB_PATH=lib/windows/x86/Tolvane-x86.dll VYK_E2E_CONSOLE_CRLF=1 \
    timeout 1500 "$native/tests/e2e_tests" --gtest_filter='*-SpineTest.PortZeroListensOnAFreePort'
  [ "$version_ok" = 1 ]
}

# Sourced (scripts/ci-msi.sh): the helpers only.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

# Each step runs as `ci-install.sh --step NAME`, a process of its own so that set -e holds in it.
if [ "${1:-}" = --step ]; then
  mkdir -p "$work"
  "step_${2//-/_}"
  exit 0
fi

all_steps=(packages lintian unit deb-install zip-contents zip-wine64 zip-x86-e2e)
steps=("$@")
[ $# -gt 0 ] || steps=("${all_steps[@]}")
for name in "${steps[@]}"; do
  [[ " ${all_steps[*]} " == *" $name "* ]] ||
    { echo "unknown step: $name (one of: ${all_steps[*]})" >&2; exit 2; }
done

started=$SECONDS
mkdir -p "$logs" "$work"
rows=()
failures=0
passes=0
for name in "${steps[@]}"; do
  log="$logs/install-$name.log"
  start=$SECONDS
  printf '%-14s ... ' "$name"
  if bash "$script" --step "$name" >"$log" 2>&1; then
    result=PASS
    passes=$((passes + 1))
  else
    result=FAIL
    failures=$((failures + 1))
  fi
  took=$((SECONDS - start))
  echo "$result (${took}s)"
  if [ "$result" = FAIL ]; then
    echo "---- last lines of $log"
    tail -n 40 "$log"
    echo "----"
  fi
  note="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/tests: \1 passed/p' "$log" | tail -n 1)"
  rows+=("$(printf '%-14s %-6s %6s  %s' "$name" "$result" "${took}s" "$note")")
  # Nothing to install or run without the packages.
  if [ "$name" = packages ] && [ "$result" = FAIL ]; then break; fi
done

echo
echo "Install tests ($((SECONDS - started))s, logs in $logs):"
printf '%-14s %-6s %6s  %s\n' step result time note
printf '%s\n' "${rows[@]}"
echo
echo "install: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
