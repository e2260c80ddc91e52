#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and installs and runs each kind as a user would:
#   packages      scripts/package.sh: the two Windows zips and the three Debian packages
#   lintian       lintian on every .deb: no errors
#   unit          systemd-analyze verify on the unit as installed; systemd-analyze security
#                 --offline=true on it: an exposure level of 1.5 or lower
#   deb-install   the amd64 .deb installed with dpkg -i into a Debian minbase tree (debootstrap,
#                 kept between runs): it recommends pcscd, "vyk-server --version" runs from
#                 PATH, unusable settings end the service with the unit's
#                 RestartPreventExitStatus and name the file's full path and line; each start
#                 tells "READY=1" to a NOTIFY_SOCKET of the test's own (Type=notify) when the
#                 port answers, its first lines naming the version, the reader library file
#                 (and its link's end) and the address; the PC/SC library, when shipped, the automatic choice
#                 and the simulator a choice of priority 5 beside it (without it, no choice at
#                 all: the simulator is never chosen by itself); README.Debian's commands run
#                 there as it prints them: the one-line switch to the simulator, the service
#                 started there (chroot) as the unit's ExecStart and WorkingDirectory say, as a
#                 user of its own in its groups, answering commands over loopback (the
#                 simulator's tag UID), stopped with SIGINT (its stop texts); the simulator's
#                 settings for the unit as a drop-in file (the Classic card put in the field, its
#                 block kept across a restart in the StateDirectory); the way back, which drops
#                 the simulator and the drop-in;
#                 the reader maker's library put in place (the simulator standing in for it)
#                 after the switch to the simulator, the service answering again; then
#                 removed (the package's choices gone, the user's kept) and purged: nothing of
#                 it left, the reader library choices and the drop-in file included
#   zip-contents  both zips: their file lists, the exports and imports of every DLL and EXE
#   zip-wine64    the x86-64 zip unpacked, the simulator DLL put in place, vyk-server.exe run under
#                 wine64: --version, answering commands, stopped with SIGINT
#   zip-x86-e2e   the x86 zip's vyk-server.exe with the x86 simulator DLL through the end-to-end
#                 tests (Ctrl-C included): classic wine32 whose 32-bit processes run under
#                 qemu-i386 10 (Debian 13's qemu-user), registered with binfmt_misc while the
#                 step runs (this machine runs no 32-bit x86 code itself)
#   zip-mixed-e2e the x86-64 zip's vyk-server.exe with the x86 simulator DLL at its library's path,
#                 driven through the x86 reader host (the DLL's PE header says x86): the reader
#                 host's and the commands' end-to-end tests, under wine's WoW64 as above
#
# Usage: scripts/ci-install.sh [step...]   (default: all, in the order above)
# Environment: VYK_CROSS_DIR, VYK_NATIVE_BUILD as for scripts/ci-platforms.sh; VYK_DIST_DIR as
#              for scripts/package.sh.
# Installs what it needs, idempotently (the i386 architecture is added to dpkg for wine32);
# mounts and binfmt_misc entries are undone when each step ends. Exits non-zero when any step
# fails, after a summary table.
set -euo pipefail

# The runner library and what the cross builds share.
. "$(dirname "${BASH_SOURCE[0]}")/cross-common.sh"
work="$out/install"

zip_name() { echo "vyk-server-$(version)-windows-$1"; }
deb_file() { echo "$dist/vyk-server_$(version)_$1.deb"; }

# Sets SERVER_PORT in a constants.xml.
set_port() { sed -i "s|<entry key=\"SERVER_PORT\">[0-9]*</entry>|<entry key=\"SERVER_PORT\">$2</entry>|" "$1"; }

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

# The amd64 package installed into the tree (or already there: this very package, not one that a
# failed run left).
installed_root() {
  if [ -f "$work/root/var/lib/dpkg/info/vyk-server.list" ] &&
      cmp -s "$(deb_file amd64)" "$work/root/tmp/vyk-server.deb"; then
    return 0
  fi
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
  # Exposure in tenths: 15 is 1.5.
  systemd-analyze security --offline=true --threshold=15 "$unit" >/dev/null ||
    { echo "exposure above 1.5"; return 1; }
}

# A unit setting as installed.
unit_value() {
  sed -n "s/^$1=//p" "$work/root/lib/systemd/system/vyk-server.service" | tail -n 1
}

# The commands of the installed README.Debian's block (the lines indented by four spaces, "\"
# continuations joined) that follows the first line holding TEXT: each " && " part on a line of
# its own, without sudo; the systemctl ones left out (no systemd runs in the tree: the step starts
# the service itself).
readme_commands() {
  awk -v text="$1" '
    function emit(   parts, count, i, part) {
      gsub(/ +/, " ", command)
      count = split(command, parts, / && /)
      for (i = 1; i <= count; i++) {
        part = parts[i]
        sub(/^ /, "", part)
        sub(/^sudo /, "", part)
        gsub(/\| sudo /, "| ", part)
        if (part !~ /^systemctl /) print part
      }
      command = ""
    }
    !found { found = index($0, text) > 0; next }
    /^    / {
      command = command $0
      started = 1
      if (sub(/\\$/, "", command)) next
      emit()
      next
    }
    started { exit }' "$work/root/usr/share/doc/vyk-server/README.Debian"
}

# Runs in the tree, as root, what README.Debian's block after TEXT says (see readme_commands), in
# FOLDER.
follow_readme() {
  local text=$1 folder=$2 command ran=0
  while read -r command; do
    echo "# $command"
    chroot "$work/root" /bin/sh -c "cd '$folder' && $command" || return 1
    ran=$((ran + 1))
  done < <(readme_commands "$text")
  [ "$ran" -gt 0 ] || { echo "no commands in README.Debian after \"$text\""; return 1; }
}

# A field of update-alternatives --query for the reader library in the tree (Status, Value).
reader_choice() {
  chroot "$work/root" update-alternatives --query vyk-server-reader-library | sed -n "s/^$1: //p"
}

# The installed service started in the tree as the unit's ExecStart and WorkingDirectory say, as
# a user of its own (DynamicUser) in the unit's SupplementaryGroups and with systemd's bare
# environment (plus the VAR=VALUE words of $unit_environment, as a drop-in's Environment= would
# give), asked COMMANDs over loopback (the replies also in $work/deb-replies.txt), stopped with
# SIGINT.
run_installed_service() {
  local r="$work/root" port
  port="$(free_port)"
  set_port "$r/etc/vyk-server/constants.xml" "$port"
  local exec_start directory
  exec_start="$(unit_value ExecStart)"
  directory="$(unit_value WorkingDirectory)"
  echo "ExecStart=$exec_start WorkingDirectory=$directory port $port"
  local groups="" group gid
  for group in $(unit_value SupplementaryGroups); do
    gid="$(chroot "$r" getent group "$group" | cut -d: -f3)"
    [ -n "$gid" ] || { echo "no group $group in the installed system"; return 1; }
    groups+="${groups:+,}$gid"
  done
  local -a environment=()
  read -r -a environment <<<"${unit_environment:-}"
  # systemd's side of Type=notify: a socket in $NOTIFY_SOCKET that hears "READY=1", at which the
  # port must answer at once (no systemd runs here).
  local notify=/run/vyk-notify.sock
  [ "$(unit_value Type)" = notify ] || { echo "the unit is not Type=notify"; return 1; }
  rm -f "$r$notify" "$work/ready.txt"
  python3 "$root/scripts/lib/notify-listener.py" "$r$notify" "$port" "$work/ready.txt" &
  local listener=$!
  wait_for_text "$work/ready.txt" "listening" 10 "$listener" || return 1
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin NOTIFY_SOCKET="$notify" "${environment[@]}" \
    chroot --userspec=61875:61875 --groups="$groups" "$r" \
    /bin/sh -c "cd '$directory' && exec $exec_start" >"$work/deb-out.txt" 2>"$work/deb-err.txt" &
  local pid=$!
  wait_for_text "$work/deb-out.txt" "SERVER START" 30 "$pid" || { cat "$work/deb-err.txt"; return 1; }
  local status=0
  if ! wait "$listener"; then status=1; fi
  cat "$work/ready.txt"
  grep -qx "ready: the port answered" "$work/ready.txt" || status=1
  # The first lines: the version, the reader library file and where its link leads, the address.
  local library
  library="$(sed -n 2p "$work/deb-err.txt")"
  [ "$(head -n 1 "$work/deb-err.txt")" = "vyk-server $(version)" ] &&
    [[ "$library" == "vyk-server: reader library $directory/"*" (a link to "*")" ]] &&
    head -n 5 "$work/deb-err.txt" | grep -q "^vyk-server: listening on .* port $port" ||
    { echo "the first lines do not name the version, the library and the address:"; status=1; }
  ask "$port" "$@" | tee "$work/deb-replies.txt" || status=1
  interrupt "$pid" "$work/deb-out.txt" || status=1
  echo "standard error:"
  cat "$work/deb-err.txt"
  return $status
}

# Unusable settings as the unit runs the service: exit status RestartPreventExitStatus, and the
# journal names the file as the admin edits it and the line of the entry at fault.
check_bad_settings() {
  local r="$work/root" file=/etc/vyk-server/constants.xml
  cp "$r$file" "$work/constants.good"
  sed -i 's|<entry key="SERVER_PORT">[0-9]*</entry>|<entry key="SERVER_PORT">80a</entry>|' "$r$file"
  local line status=0
  line="$(grep -n '"SERVER_PORT">80a<' "$r$file" | cut -d: -f1)"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot --userspec=61875:61875 "$r" \
    /bin/sh -c "cd '$(unit_value WorkingDirectory)' && exec $(unit_value ExecStart)" \
    >"$work/bad-out.txt" 2>"$work/bad-err.txt" || status=$?
  cp "$work/constants.good" "$r$file"
  cat "$work/bad-err.txt"
  [ -n "$line" ] && [ "$status" = "$(unit_value RestartPreventExitStatus)" ] ||
    { echo "exit status $status, not RestartPreventExitStatus=$(unit_value RestartPreventExitStatus)"; return 1; }
  grep -q "cannot start: $file line $line: SERVER_PORT" "$work/bad-err.txt" ||
    { echo "the error does not name $file line $line"; return 1; }
}

step_deb_install() {
  need_packages curl python3
  installed_root
  local r="$work/root" home=/usr/lib/vyk-server
  # This step changes the tree: the next run starts from a fresh one, also after a failure.
  ci_at_exit rm -rf "$r"
  echo "installed:"
  chroot "$r" dpkg -L vyk-server
  [ "$(dpkg-deb -f "$(deb_file amd64)" Recommends)" = pcscd ] ||
    { echo "the amd64 package does not recommend pcscd"; return 1; }
  [ "$(chroot "$r" vyk-server --version)" = "vyk-server $(version)" ] ||
    { echo "vyk-server --version on PATH does not say $(version)"; return 1; }
  check_bad_settings
  [ "$(readlink "$r$home/constants.xml")" = /etc/vyk-server/constants.xml ] ||
    { echo "constants.xml is not the link to /etc"; return 1; }
  grep -qx /etc/vyk-server/constants.xml "$r/var/lib/dpkg/info/vyk-server.conffiles"
  local library name
  library="$(library_path kLibraryLinuxX8664)"
  name="$(basename "$library")"
  # The simulator is a choice of the lowest priority beside our PC/SC library, and never the
  # automatic one: a package without that library (i386, armhf) registers no choice at all.
  local simulator="$home/simulator/$name" best="$home/pcsc/$name"
  [ -f "$r$best" ] || best=""
  chroot "$r" update-alternatives --display vyk-server-reader-library >"$work/display.txt" 2>&1 || true
  cat "$work/display.txt"
  if [ -n "$best" ]; then
    grep -qx "$simulator - priority 5" "$work/display.txt" &&
      grep -qx "vyk-server-reader-library - auto mode" "$work/display.txt" &&
      grep -qx "  link currently points to $best" "$work/display.txt" ||
      { echo "expected: $simulator at priority 5, $best chosen automatically"; return 1; }
  elif [ -n "$(reader_choice Value 2>/dev/null)" ]; then
    echo "a reader library is chosen though the package ships none but the simulator"
    return 1
  fi
  # The one-line switch to the simulator, then its built-in tag (sim/default-scenario.txt).
  follow_readme "One line switches the service to the reader simulator" /
  [ "$(reader_choice Status)/$(reader_choice Value)" = "manual/$simulator" ] ||
    { echo "the switch did not choose $simulator by hand"; return 1; }
  run_installed_service OPEN_PORT GET_CARD_ID_EX
  grep -q '^GET_CARD_ID_EX: .*"data":"0456D7AB194448"' "$work/deb-replies.txt" ||
    { echo "GET_CARD_ID_EX did not answer the simulator's tag 0456D7AB194448"; return 1; }
  # The simulator's settings as README.Debian gives them to the unit (its Environment= line),
  # their files in the StateDirectory, made here as systemd makes it for a dynamic user: the
  # Classic card put in the field as README.Debian says, what is written to it kept across a
  # restart.
  local environment key='key1=255&key2=255&key3=255&key4=255&key5=255&key6=255'
  local dropin=/etc/systemd/system/vyk-server.service.d
  follow_readme "Two settings of the simulator go further" /
  environment="$(sed -n 's/^Environment=//p' "$r$dropin/simulator.conf")"
  [ -n "$environment" ] || { echo "no Environment= line in README.Debian's drop-in file"; return 1; }
  mkdir -p "$r/var/lib/private/vyk-server"
  chown 61875:61875 "$r/var/lib/private/vyk-server"
  ln -sfn private/vyk-server "$r/var/lib/vyk-server"
  # systemd lets only the service through /var/lib/private (0700), in the service's own mount
  # namespace; the chroot has none.
  chmod 0755 "$r/var/lib/private"
  follow_readme "puts it in the field at once" /
  unit_environment="$environment" run_installed_service OPEN_PORT GET_CARD_ID_EX \
    "BLOCK_WRITE_PK&authMode=96&blockAddress=4&data=CAFEBABE&$key"
  grep -q '^GET_CARD_ID_EX: .*"data":"B5614E90"' "$work/deb-replies.txt" ||
    { echo "GET_CARD_ID_EX did not answer the Classic card B5614E90"; return 1; }
  unit_environment="$environment" run_installed_service OPEN_PORT \
    "BLOCK_READ_PK&authMode=96&blockAddress=4&$key"
  grep -qi '^BLOCK_READ_PK: .*"data":"cafebabe0\{24\}"' "$work/deb-replies.txt" ||
    { echo "the block written before the restart was not kept"; return 1; }
  # The way back.
  follow_readme "The way back drops the simulator" /
  local back="auto/$best"
  [ -n "$best" ] || back="/"  # no choice left at all
  [ "$(reader_choice Status 2>/dev/null)/$(reader_choice Value 2>/dev/null)" = "$back" ] ||
    { echo "the way back did not leave the choice at \"$back\""; return 1; }
  [ ! -e "$r$dropin/simulator.conf" ] || { echo "the way back left $dropin/simulator.conf"; return 1; }
  # The reader maker's library as README.Debian says (the simulator stands in for it), after the
  # switch to the simulator, which its commands undo.
  follow_readme "One line switches the service to the reader simulator" /
  mkdir -p "$r/tmp/maker"
  cp "$native/sim/$name" "$r/tmp/maker/$name"
  follow_readme "To use the reader maker's library" /tmp/maker
  [ "$(reader_choice Status)/$(reader_choice Value)" = "auto//usr/local/lib/vyk-server/$name" ] ||
    { echo "the maker's library is not the automatic choice"; return 1; }
  run_installed_service OPEN_PORT GET_CARD_ID_EX GET_QUORIN_CARD_TYPE
  # The console's decisions beside the simulator's files (StateDirectory, DynamicUser): the
  # purge takes them too.
  echo "allow https://a.example" >"$r/var/lib/private/vyk-server/origins.txt"
  # And the simulator's drop-in file again: the purge takes it too.
  follow_readme "Two settings of the simulator go further" /
  # A removal drops the package's own choices (prerm: read from update-alternatives' file, since
  # its next run forgets choices whose files are gone) and keeps the user's for a reinstall.
  chroot "$r" dpkg --remove vyk-server
  if grep -qx -e "$simulator" -e "$home/pcsc/$name" \
      "$r/var/lib/dpkg/alternatives/vyk-server-reader-library"; then
    echo "a choice of the package left after its removal:"
    cat "$r/var/lib/dpkg/alternatives/vyk-server-reader-library"
    return 1
  fi
  [ "$(reader_choice Alternative)" = "/usr/local/lib/vyk-server/$name" ] ||
    { echo "the choices after removal are not the maker's library alone"; return 1; }
  chroot "$r" dpkg --purge vyk-server
  local left
  left="$(find "$r$home" "$r/etc/vyk-server" "$r/lib/systemd/system/vyk-server.service" \
    "$r/etc/alternatives/vyk-server-reader-library" \
    "$r/var/lib/dpkg/alternatives/vyk-server-reader-library" "$r/var/lib/private/vyk-server" \
    "$r/var/lib/vyk-server" "$r$dropin" "$r/usr/bin/vyk-server" 2>/dev/null || true)"
  [ -z "$left" ] || { echo "left after purge: $left"; return 1; }
}

# The zips' files, exactly: packaging/windows/zip-files.txt with its placeholders filled in.
expected_zip_files() {
  local arch=$1 name
  name="$(zip_name "$arch")"
  local library=${lib_path[${zip_target[$arch]}]}
  # The PC/SC reader library, when the build has one (as scripts/package.sh decides).
  local pcsc=0
  if [ -f "$out/${zip_target[$arch]}/pcsc/$(basename "$library")" ]; then pcsc=1; fi
  sed -e '/^#/d' -e '/^$/d' -e "s|@LIBPATH@|$library|g" -e "s|@LIBDIR@|$(dirname "$library")|g" \
    -e "s|@LIBNAME@|$(basename "$library")|g" "$root/packaging/windows/zip-files.txt" |
    awk -v pcsc=$pcsc -v arch="$arch" -v name="$name" \
      '$2 == "" || ($2 == "pcsc" && pcsc) || $2 == arch { print name "/" $1 }' | sort
}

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

# The zip unpacked as a user would; with "simulator", the simulator copied where the reader
# library goes, as README.txt says.
unpacked_zip() {
  local arch=$1 name
  name="$(zip_name "$arch")"
  rm -rf "$work/run-$arch"
  unzip -q "$dist/$name.zip" -d "$work/run-$arch"
  local dir="$work/run-$arch/$name"
  if [ "${2:-}" = simulator ]; then
    local library=${lib_path[${zip_target[$arch]}]}
    cp "$dir/simulator/$(basename "$library")" "$dir/$library"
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
  wine_prefix wine64 300
  local dir
  dir="$(unpacked_zip x86_64 simulator)"
  cd "$dir"
  check_version /usr/lib/wine/wine64
  local port
  port="$(free_port)"
  set_port constants.xml "$port"
  /usr/lib/wine/wine64 vyk-server.exe >"$work/wine64-out.txt" 2>"$work/wine64-err.txt" &
  local pid=$!
  wait_for_text "$work/wine64-out.txt" "SERVER START" 120 "$pid" || { cat "$work/wine64-err.txt"; return 1; }
  ask "$port" OPEN_PORT GET_CARD_ID_EX GET_QUORIN_CARD_TYPE \
    "BLOCK_READ_PK&authMode=96&blockAddress=4&key1=255&key2=255&key3=255&key4=255&key5=255&key6=255"
  interrupt "$pid" "$work/wine64-out.txt"
}

step_zip_x86_e2e() {
  need_wine32
  cmake --build "$native" --target e2e_tests >/dev/null
  local qemu
  qemu="$(qemu10)"
  "$qemu" --version | head -n 1
  register_qemu "$qemu"
  wine_env "$out/wine32"
  wine_prefix wine64 600
  # The tests put the simulator into each server's folder: no library may lie beside the
  # program, where Windows looks first, so the zip's program runs from a folder of its own (the
  # zip's lib\ holds the PC/SC library).
  local dir alone started=$SECONDS
  dir="$(unpacked_zip x86)"
  alone="$work/x86-program"
  rm -rf "$alone" && mkdir -p "$alone" && cp "$dir/vyk-server.exe" "$dir/vyk-reader-host.exe" "$alone/"
  # Also the first start, which takes longer than the ones after it.
  local version_ok=1
  (cd "$dir" && check_version /usr/lib/wine/wine) || version_ok=0
  echo "first start: $((SECONDS - started))s"
  # The end-to-end tests start /usr/lib/wine/wine, which becomes the qemu-i386 process running
  # the program (same process id): their SIGINT reaches the program as Ctrl-C. Left out, as
  # under wine64 (e2e_filter in scripts/lib/ci.sh).
  VYK_E2E_SERVER="/usr/lib/wine/wine $alone/vyk-server.exe" \
    VYK_E2E_SIM="$dir/simulator/$(basename "${lib_path[mingw-i686]}")" \
    VYK_E2E_LIB_PATH="${lib_path[mingw-i686]}" VYK_E2E_CONSOLE_CRLF=1 \
    timeout 1500 "$native/tests/e2e_tests" --gtest_filter="${e2e_filter[wine]}"
  [ "$version_ok" = 1 ]
}

# The x86-64 zip's service with the maker's kind of library, a 32-bit DLL (the x86 simulator) at
# the x86-64 library's path: the service starts the x86 host for it (its PE header says x86),
# under wine's WoW64 with the 32-bit processes run by qemu-i386 10 as in zip-x86-e2e. The
# end-to-end tests of the library's process and of the commands.
step_zip_mixed_e2e() {
  need_wine32
  cmake --build "$native" --target e2e_tests >/dev/null
  local qemu
  qemu="$(qemu10)"
  register_qemu "$qemu"
  wine_env "$out/wine32"
  wine_prefix wine64 600
  local dir x86 alone
  dir="$(unpacked_zip x86_64)"
  x86="$(unpacked_zip x86)"
  alone="$work/mixed-program"
  rm -rf "$alone" && mkdir -p "$alone"
  cp "$dir/vyk-server.exe" "$dir/vyk-reader-host.exe" "$dir/vyk-reader-host-x86.exe" "$alone/"
  VYK_E2E_SERVER="/usr/lib/wine/wine64 $alone/vyk-server.exe" \
    VYK_E2E_SIM="$x86/simulator/$(basename "${lib_path[mingw-i686]}")" \
    VYK_E2E_LIB_PATH="${lib_path[mingw-x86_64]}" VYK_E2E_CONSOLE_CRLF=1 \
    timeout 1500 "$native/tests/e2e_tests" \
    --gtest_filter="ReaderHostTest.*:CommandsTest.*:SpineTest.Interrupt*"
}

ci_dispatch "$@"

ci_select_steps "packages lintian unit deb-install zip-contents zip-wine64 zip-x86-e2e zip-mixed-e2e" "$@"

mkdir -p "$logs" "$work"
for name in "${steps[@]}"; do
  # Nothing to install or run without the packages.
  if ! ci_step "$logs/install-$name.log" "$(printf '%-14s' "$name")" "step_${name//-/_}" &&
      [ "$name" = packages ]; then
    break
  fi
done
ci_summary "Install tests" "$(printf '%-14s' step)" install "$logs"
