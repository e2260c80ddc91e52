#!/usr/bin/env bash
# Builds the release packages into dist/:
#   vyk-server-<version>-windows-x86.zip, vyk-server-<version>-windows-x86_64.zip
#   vyk-server-<version>-windows-x86.msi, vyk-server-<version>-windows-x86_64.msi
#   vyk-server_<version>_amd64.deb, vyk-server_<version>_i386.deb, vyk-server_<version>_armhf.deb
#   SHA256SUMS of every package in dist/
# The version is project()'s in CMakeLists.txt. The Windows and the i386/armhf builds are the
# cross builds of scripts/ci-platforms.sh (kept in build-cross/ and reused); amd64 is the native
# build in build/. The packaging files are in packaging/ (windows/, debian/); constants.xml is
# scripts/constants.default.xml; packaging/windows/zip-files.txt lists a zip's files. A PC/SC
# reader library is shipped when the build has one (<build>/pcsc/<the reader library's file
# name>). Every .deb also ships the reader simulator, registered (at a low priority) only beside
# that library.
#
# Usage: scripts/package.sh [windows-x86|windows-x86_64|amd64|i386|armhf ...]   (default: all)
# Environment: VYK_DIST_DIR (default: dist/), VYK_CROSS_DIR and VYK_NATIVE_BUILD as for
#              scripts/ci-platforms.sh; VYK_MSI_VERSION: another version number for the MSIs
#              (the upgrade test makes a lower one).
# Installs what it needs (Debian packages, pugixml for the targets), idempotently.
set -euo pipefail

# The runner library and what the cross builds share.
. "$(dirname "${BASH_SOURCE[0]}")/cross-common.sh"
packaging="$root/packaging"

# Package name -> the build target it comes from.
declare -A target_of=(
  [windows-x86]=mingw-i686
  [windows-x86_64]=mingw-x86_64
  [amd64]=native
  [i386]=linux-x86
  [armhf]=linux-armhf
)
lib_path[native]=$(library_path kLibraryLinuxX8664)
triple[native]=x86_64-linux-gnu

# The native build: configured when missing, only the programs built.
build_native() {
  [ -f "$native/CMakeCache.txt" ] || (cd "$root" && cmake --preset release >/dev/null)
  cmake --build "$native" --target vyk-server vyk-reader-host tolvane_sim tolvane_pcsc
}

build_dir() { [ "$1" = native ] && echo "$native" || echo "$out/$1"; }

# The PC/SC reader library of a build, when it has one.
pcsc_file() {
  local file
  file="$(build_dir "$1")/pcsc/$(basename "${lib_path[$1]}")"
  [ -f "$file" ] && echo "$file" || true
}

# The reader simulator of a build.
build_sim_file() { echo "$(build_dir "$1")/sim/$(basename "${lib_path[$1]}")"; }

# The Windows installer (packaging/windows/vyk-server.wxs) of the zip's files, by wixl.
windows_msi() {
  local arch=${1#windows-} target=${target_of[$1]}
  local msi_version=${VYK_MSI_VERSION:-$version}
  local from="$dist/stage/vyk-server-$version-windows-$arch" stage="$dist/stage/msi-$arch"
  local msi="$dist/vyk-server-$msi_version-windows-$arch.msi" lib_rel=${lib_path[$target]}
  local lib_name lib_dir
  lib_name="$(basename "$lib_rel")"
  lib_dir="$(dirname "$lib_rel")"
  rm -rf "$stage" "$msi"
  mkdir -p "$stage/$lib_dir" "$stage/simulator"
  cp "$from/vyk-server.exe" "$from/"vyk-reader-host*.exe "$from/constants.xml" "$from/CHANGELOG.txt" \
    "$stage/"
  cp "$from/simulator/$lib_name" "$stage/simulator/"
  local -a fill=(VERSION="$msi_version" ARCH="$arch" LIBNAME="$lib_name"
                 LIBARCH="$(basename "$lib_dir")")
  local shipped="Nothing is there yet."
  local -a defines=(-D Version="$msi_version" -D Arch="$arch" -D LibName="$lib_name"
                    -D LibArch="$(basename "$lib_dir")" -D Stage=.)
  if [ -f "$from/$lib_rel" ]; then
    cp "$from/$lib_rel" "$stage/$lib_rel"
    defines+=(-D PcscDll=1)
    shipped="What is there now is vyk-server's PC/SC library: it drives any reader that Windows
knows as a smart card reader."
  fi
  windows_text "$packaging/windows/msi-README.txt" "$stage/README.txt" "${fill[@]}"
  windows_text "$packaging/windows/msi-lib-README.txt" "$stage/$lib_dir/README.txt" "${fill[@]}" \
    "SHIPPED=${shipped//$'\n'/ }"
  windows_text "$packaging/windows/console.url" "$stage/console.url"
  local platform=x86 win64=no program_files=ProgramFilesFolder bits=0
  if [ "$arch" = x86_64 ]; then
    platform=x64 win64=yes program_files=ProgramFiles64Folder bits=256
  fi
  # wixl takes the files' paths relative to where it runs.
  (cd "$stage" && wixl -a "$platform" "${defines[@]}" -D Win64="$win64" \
    -D ProgramFilesFolder="$program_files" -o "$msi" "$packaging/windows/vyk-server.wxs")
  # The reader library put in the data folder once (the reader maker's may replace it), like a
  # conffile: permanent (16) and never overwritten (128).
  # The settings reach the deferred actions of a managed install too (wixl lists only its own).
  msibuild "$msi" -q "UPDATE \`Property\` SET \`Value\` = 'PORT;ALLOWED_ORIGINS;ASK_NEW_ORIGINS;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE \`Property\` = 'SecureCustomProperties'"
  msibuild "$msi" -q "UPDATE \`Component\` SET \`Attributes\` = $((bits + 144)) WHERE \`Component\` = 'PcscLibrary'"
  echo "$msi"
}

# Text files for Windows: CRLF line ends, placeholders filled in.
windows_text() {
  local from=$1 to=$2
  shift 2
  local -a edits=()
  local pair
  for pair in "$@"; do edits+=(-e "s|@${pair%%=*}@|${pair#*=}|g"); done
  sed "${edits[@]}" -e 's/\r$//' -e 's/$/\r/' "$from" >"$to"
}

windows_zip() {
  local arch=${1#windows-} target=${target_of[$1]}
  local name="vyk-server-$version-windows-$arch"
  local stage="$dist/stage/$name" lib_rel=${lib_path[$target]}
  local lib_name lib_dir
  lib_name="$(basename "$lib_rel")"
  lib_dir="$(dirname "$lib_rel")"
  rm -rf "$stage" "$dist/$name.zip"
  mkdir -p "$stage/$lib_dir" "$stage/simulator"
  local strip="${triple[$target]}-strip"
  # Debug sections out; the symbol table stays (the export checks read the stdcall names there).
  "$strip" --strip-debug -o "$stage/vyk-server.exe" "$(server_file "$target")"
  "$strip" --strip-debug -o "$stage/vyk-reader-host.exe" "$(host_file "$target")"
  # The x86-64 service drives a 32-bit reader library through the x86 host.
  if [ "$arch" = x86_64 ]; then
    "${triple[mingw-i686]}-strip" --strip-debug -o "$stage/vyk-reader-host-x86.exe" \
      "$(host_file mingw-i686)"
  fi
  "$strip" --strip-debug -o "$stage/simulator/$lib_name" "$(sim_file "$target")"
  local pcsc shipped="Nothing is there yet." now="is empty until a library is put there"
  pcsc="$(pcsc_file "$target")"
  if [ -n "$pcsc" ]; then
    "$strip" --strip-debug -o "$stage/$lib_rel" "$pcsc"
    shipped="What is there now is vyk-server's PC/SC library: it drives any reader that Windows
knows as a smart card reader."
    now="holds vyk-server's PC/SC DLL already: it drives any smart card reader"
  fi
  local -a fill=(VERSION="$version" ARCH="$arch" LIBNAME="$lib_name"
                 LIBARCH="$(basename "$lib_dir")")
  windows_text "$root/scripts/constants.default.xml" "$stage/constants.xml"
  windows_text "$packaging/windows/README.txt" "$stage/README.txt" "${fill[@]}" "LIBNOW=$now"
  windows_text "$packaging/windows/lib-README.txt" "$stage/$lib_dir/README.txt" "${fill[@]}" \
    "SHIPPED=${shipped//$'\n'/ }"
  windows_text "$root/CHANGELOG.md" "$stage/CHANGELOG.txt"
  local cmd
  for cmd in start autostart-install autostart-remove; do
    windows_text "$packaging/windows/$cmd.cmd" "$stage/$cmd.cmd"
  done
  (cd "$dist/stage" && TZ=UTC zip -q -X -r "$dist/$name.zip" "$name")
  echo "$dist/$name.zip"
}

# The Debian packages of the target architecture that the program's libraries come from,
# unpacked with their control files, for dpkg-shlibdeps to read their symbols (cross builds: the
# build machine has none of them installed). Kept under $deps/debian-<arch>.
target_libraries() {
  local arch=$1
  shift
  local base="$deps/debian-$arch"
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
  mkdir -p "$base/debs" "$base/roots"
  local package missing=()
  for package in "$@"; do [ -d "$base/roots/$package" ] || missing+=("$package"); done
  if [ ${#missing[@]} -gt 0 ]; then
    rm -f "$base/debs/"*.deb
    apt_download "$base" "$codename" "$arch" "$base/debs" "${missing[@]}" >&2
    local deb
    for deb in "$base/debs/"*.deb; do
      package="$(dpkg-deb -f "$deb" Package)"
      rm -rf "$base/roots/$package"
      dpkg-deb -R "$deb" "$base/roots/$package"
    done
  fi
  for package in "$@"; do echo "$base/roots/$package"; done
}

# Depends: as dpkg-shlibdeps computes it for the package's ELF files.
debian_depends() {
  local arch=$1 target=$2
  shift 2
  local work="$dist/stage/shlibdeps-$arch"
  rm -rf "$work"
  mkdir -p "$work/debian"
  printf 'Source: vyk-server\n\nPackage: vyk-server\nArchitecture: any\n' >"$work/debian/control"
  local -a options=()
  if [ "$target" != native ]; then
    local -a packages=(libc6 libgcc-s1 libstdc++6)
    if "${triple[$target]}-objdump" -p "$@" | grep -q 'NEEDED.*libpcsclite'; then
      packages+=(libpcsclite1)
    fi
    local dir
    while read -r dir; do options+=("-S$dir"); done < <(target_libraries "$arch" "${packages[@]}")
  fi
  (cd "$work" && eval "$(dpkg-architecture -a"$arch" -s 2>/dev/null)" &&
    dpkg-shlibdeps -O "${options[@]}" "$@" 2>"$work/warnings") |
    sed -n 's/^shlibs:Depends=//p'
}

debian_package() {
  local arch=$1 target=${target_of[$1]}
  local stage="$dist/stage/deb-$arch" lib_rel=${lib_path[$target]}
  local lib_name home=/usr/lib/vyk-server
  lib_name="$(basename "$lib_rel")"
  rm -rf "$stage"
  mkdir -p "$stage/DEBIAN" "$stage$home/$(dirname "$lib_rel")" "$stage/etc/vyk-server" \
    "$stage/lib/systemd/system" "$stage/usr/share/doc/vyk-server"
  local strip=strip
  [ "$target" = native ] || strip="${triple[$target]}-strip"
  local server
  if [ "$target" = native ]; then server="$native/vyk-server"; else server="$(server_file "$target")"; fi
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$stage$home/vyk-server" "$server"
  chmod 0755 "$stage$home/vyk-server"
  local host
  if [ "$target" = native ]; then host="$native/vyk-reader-host"; else host="$(host_file "$target")"; fi
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$stage$home/vyk-reader-host" "$host"
  chmod 0755 "$stage$home/vyk-reader-host"
  local -a elf=("$stage$home/vyk-server" "$stage$home/vyk-reader-host")
  # The simulator, in every package: a choice postinst registers only beside the PC/SC library.
  local simulator="$home/simulator/$lib_name"
  mkdir -p "$stage$home/simulator"
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$stage$simulator" "$(build_sim_file "$target")"
  chmod 0644 "$stage$simulator"
  elf+=("$stage$simulator")
  local pcsc shipped="" pcscd="Suggests: pcscd"
  local shipped_note="This build ships no PC/SC library: the link points nowhere (OPEN_PORT answers CAN_NOT_OPEN_READER) until the reader maker's library is registered."
  pcsc="$(pcsc_file "$target")"
  if [ -n "$pcsc" ]; then
    shipped="$home/pcsc/$lib_name"
    mkdir -p "$stage$home/pcsc"
    "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note \
      -o "$stage$shipped" "$pcsc"
    chmod 0644 "$stage$shipped"
    elf+=("$stage$shipped")
    shipped_note="The package's own choice is its PC/SC library ($shipped), which drives readers through pcscd."
    pcscd="Recommends: pcscd"
  fi
  # The decisions of the console page go to the unit's StateDirectory; the program folder is
  # read-only to the service.
  sed 's|^</constants>|  <entry key="ORIGINS_FILE">/var/lib/vyk-server/origins.txt</entry>\n</constants>|' \
    "$root/scripts/constants.default.xml" >"$stage/etc/vyk-server/constants.xml"
  chmod 0644 "$stage/etc/vyk-server/constants.xml"
  grep -q '"ORIGINS_FILE">/var/lib/' "$stage/etc/vyk-server/constants.xml"
  ln -s /etc/vyk-server/constants.xml "$stage$home/constants.xml"
  # Readiness needs the program's libsystemd (a native build): without it, systemd would wait
  # for a "READY=1" that never comes.
  local unit_type=notify
  if ! readelf -d "$stage$home/vyk-server" | grep -q 'NEEDED.*libsystemd'; then unit_type=simple; fi
  sed "s/^Type=notify\$/Type=$unit_type/" "$packaging/debian/vyk-server.service" \
    >"$stage/lib/systemd/system/vyk-server.service"
  chmod 0644 "$stage/lib/systemd/system/vyk-server.service"
  # vyk-server --version on PATH; the service itself runs in its folder.
  mkdir -p "$stage/usr/bin"
  ln -s "$home/vyk-server" "$stage/usr/bin/vyk-server"
  local -a fill=(-e "s|@LIBNAME@|$lib_name|g" -e "s|@LIBREL@|$lib_rel|g"
                 -e "s|@LIBLINK@|$home/$lib_rel|g" -e "s|@SHIPPEDLIB@|$shipped|g"
                 -e "s|@SHIPPEDNOTE@|$shipped_note|g" -e "s|@LIBDIR@|$home/$(dirname "$lib_rel")|g"
                 -e "s|@SIMLIB@|$simulator|g")
  sed "${fill[@]}" "$packaging/debian/lib-README" >"$stage$home/$(dirname "$lib_rel")/README"
  local doc="$stage/usr/share/doc/vyk-server"
  sed "${fill[@]}" "$packaging/debian/README.Debian" >"$doc/README.Debian"
  install -m 0644 "$packaging/debian/copyright" "$doc/copyright"
  changelog_debian | gzip -9n >"$doc/changelog.gz"
  mkdir -p "$stage/usr/share/lintian/overrides"
  install -m 0644 "$packaging/debian/lintian-overrides" "$stage/usr/share/lintian/overrides/vyk-server"
  local script_name
  for script_name in postinst prerm postrm; do
    sed "${fill[@]}" "$packaging/debian/$script_name" >"$stage/DEBIAN/$script_name"
    chmod 0755 "$stage/DEBIAN/$script_name"
  done
  echo /etc/vyk-server/constants.xml >"$stage/DEBIAN/conffiles"
  local depends size
  depends="$(debian_depends "$arch" "$target" "${elf[@]}")"
  [ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies for $arch" >&2; return 1; }
  size="$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)"
  sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" \
    -e "s|@DEPENDS@|$depends|" -e "s|@PCSCD@|$pcscd|" "$packaging/debian/control.in" >"$stage/DEBIAN/control"
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  find "$stage" -type d -exec chmod 0755 {} +
  local deb="$dist/vyk-server_${version}_$arch.deb"
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)" \
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb (Depends: $depends)"
}

# The Debian changelog of this version, from the top section of CHANGELOG.md.
changelog_debian() {
  echo "vyk-server ($version) unstable; urgency=medium"
  echo
  # Each "- " item of the first "## " section as one "  * " entry, wrapped at 78 columns.
  awk '
    function flush(   words, count, i, line) {
      if (item == "") return
      count = split(item, words, " ")
      line = "  *"
      for (i = 1; i <= count; i++) {
        if (length(line) + 1 + length(words[i]) > 78) { print line; line = "   " }
        line = line " " words[i]
      }
      print line
      item = ""
    }
    /^## / { flush(); sections++; next }
    sections != 1 { next }
    /^- / { flush(); item = substr($0, 3); next }
    /^  +[^ ]/ { sub(/^ +/, ""); item = item " " $0; next }
    { flush() }
    END { flush() }' "$root/CHANGELOG.md"
  echo
  echo " -- vyk-server developers <vyk-server@packages.example.org>  $(LC_ALL=C date -R -u \
    -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)")"
}

all=(windows-x86 windows-x86_64 amd64 i386 armhf)
wanted=("$@")
[ $# -gt 0 ] || wanted=("${all[@]}")
for package in "${wanted[@]}"; do
  [ -n "${target_of[$package]:-}" ] || { echo "unknown package: $package (one of: ${all[*]})" >&2; exit 2; }
done

mkdir -p "$out" "$logs" "$deps" "$dist/stage"
need=(cmake make g++ libboost-dev libpugixml-dev libpsl-dev publicsuffix dpkg-dev zip msitools wixl)
for package in "${wanted[@]}"; do
  target=${target_of[$package]}
  [ "$target" = native ] && continue
  read -r -a more <<<"${packages[$target]}"
  need+=("${more[@]}")
done
timed "Debian packages for building" need_packages "${need[@]}"
boost_headers

timed "native build" logged "$logs/package-native.log" build_native
version="$(version)"
[ -n "$version" ] || { echo "no project version in $native/CMakeCache.txt" >&2; exit 1; }
echo "vyk-server $version"

for package in "${wanted[@]}"; do
  target=${target_of[$package]}
  if [ "$target" != native ]; then
    timed "$target build" logged "$logs/package-$target.log" build "$target"
  fi
  # The x86-64 zip and MSI ship the x86 reader host too.
  if [ "$package" = windows-x86_64 ] && [ ! -f "$(host_file mingw-i686)" ]; then
    timed "mingw-i686 build" logged "$logs/package-mingw-i686.log" build mingw-i686
  fi
  case $package in
    windows-*)
      timed "$package zip" windows_zip "$package"
      timed "$package msi" windows_msi "$package"
      ;;
    *) timed "$package .deb" debian_package "$package" ;;
  esac
done
rm -rf "$dist/stage"
# What a user checks a download against (sha256sum -c, certutil -hashfile, Get-FileHash).
(cd "$dist" && shopt -s nullglob && files=(*.zip *.msi *.deb) && sha256sum -- "${files[@]}" >SHA256SUMS)
echo "packages: $((SECONDS - ci_started))s; in $dist:"
ls -l "$dist"
