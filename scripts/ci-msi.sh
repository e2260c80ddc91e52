#!/usr/bin/env bash
# The Windows installers (scripts/package.sh) installed and run as an administrator would:
#   msi-tables  both MSIs: their files (File and Component tables) exactly as
#               packaging/windows/msi-files.txt lists them, the shipped constants.xml (msiextract),
#               the PC/SC library's component kept on upgrade and uninstall, the service's custom
#               actions and their order, the upgrade table
#   msi-wine64  the x86-64 MSI under wine64. An MSI of a lower version installed with
#               msiexec /i /qn PORT=... ALLOWED_ORIGINS=... ASK_NEW_ORIGINS=no: the service
#               running (sc query), its new constants.xml with those settings, answering over
#               loopback once the simulator DLL is in its library folder (the listed site
#               allowed, another refused), stopped with net stop (the stop texts in its log).
#               constants.xml edited; the upgrade to this version, with other ALLOWED_ORIGINS,
#               keeps it;
#               sc stop (the stop texts again); registered as an automatic LocalService
#               service (wine cannot show the recovery after a kill); msiexec /x
#               leaves no service, no program files and no Start-menu link (the data folder's
#               constants.xml and log stay, as documented). Without that constants.xml, an
#               install with ALLOWED_ORIGINS=* ASK_NEW_ORIGINS=yes (which the service would not
#               start with) fails and leaves no service, no program files and no constants.xml
#   msi-x86     the x86 MSI under wine32, whose 32-bit processes run under qemu-i386 (as the
#               x86 zip's end-to-end run): installed with /qn, the service answering over
#               loopback, net stop with the stop texts in its log, uninstalled
#
# Usage: scripts/ci-msi.sh [step...]   (default: all, in the order above)
# Environment as for scripts/ci-install.sh. Needs the MSIs in dist/ (scripts/package.sh; made
# when missing). Wine prefixes are copied afresh for each step from ones made once; the
# wineserver and the binfmt_misc entry are undone when each step ends. Exits non-zero when any
# step fails, after a summary table.
set -euo pipefail

# The runner library and what the cross builds share.
. "$(dirname "${BASH_SOURCE[0]}")/cross-common.sh"
msi_work="$out/msi"
lower_version=0.0.1

msi_file() { echo "$dist/vyk-server-$(version)-windows-$1.msi"; }

# The files each MSI installs, exactly: packaging/windows/msi-files.txt with its placeholder
# filled in.
expected_msi_files() {
  local arch=$1 library
  library="$(basename "${lib_path[${zip_target[$arch]}]}")"
  # The PC/SC reader library, when the build has one (as scripts/package.sh decides).
  local pcsc=0
  if [ -f "$out/${zip_target[$arch]}/pcsc/$library" ]; then pcsc=1; fi
  sed -e '/^#/d' -e '/^$/d' -e "s|@LIBNAME@|$library|g" "$root/packaging/windows/msi-files.txt" |
    awk -v pcsc=$pcsc -v arch="$arch" '(!sub(/ pcsc$/, "") || pcsc) && (!sub(/ x86_64$/, "") || arch == "x86_64")' |
    sort
}

# The same from the MSI's File and Component tables.
msi_files() {
  local msi=$1
  awk -F '\t' 'NR == FNR { if (FNR > 3) folder[$1] = $3; next }
    FNR > 3 { name = $3; sub(/.*\|/, "", name); print folder[$2] "/" name }' \
    <(msiinfo export "$msi" Component | tr -d '\r') <(msiinfo export "$msi" File | tr -d '\r') | sort
}

# One row of an MSI table (tab-separated), by its first column.
msi_row() { msiinfo export "$1" "$2" | tr -d '\r' | awk -F '\t' -v key="$3" '$1 == key'; }

step_msi_tables() {
  need_packages msitools
  local arch bad=0
  for arch in x86 x86_64; do
    local msi dir
    msi="$(msi_file "$arch")"
    echo "== $(basename "$msi")"
    dir="$msi_work/extract-$arch"
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && msiextract "$msi" >/dev/null)
    msi_files "$msi" >"$msi_work/files-$arch.txt"
    cat "$msi_work/files-$arch.txt"
    diff -u <(expected_msi_files "$arch") "$msi_work/files-$arch.txt" ||
      { echo "file list differs (- expected, + in the MSI)"; bad=1; }
    # msiextract names the program folder "Program Files/vyk-server" in the x86 MSI only.
    local shipped
    shipped="$(find "$dir" -name constants.xml)"
    cmp -s "$shipped" <(sed 's/\r$//; s/$/\r/' "$root/scripts/constants.default.xml") ||
      { echo "constants.xml is not the shipped one: $shipped"; bad=1; }
    # Component attributes: 16 permanent, 128 never overwritten, 256 64-bit.
    local bits=0 attributes
    [ "$arch" = x86 ] || bits=256
    attributes="$(msi_row "$msi" Component PcscLibrary | cut -f4)"
    if [ -n "$attributes" ]; then  # else no PC/SC library in this build
      echo "PcscLibrary component attributes: $attributes"
      [ "$attributes" = $((bits + 144)) ] || { echo "expected $((bits + 144))"; bad=1; }
    fi
    # The service: registered after the files are in place, removed before they go; the old
    # version removed before anything is installed.
    local sequence
    sequence="$(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r')"
    echo "$sequence" | grep -E 'Service|Existing|Files|InstallInitialize'
    local -A at=()
    local action
    for action in InstallInitialize RemoveExistingProducts RemoveService RemoveFiles InstallFiles \
        InstallService; do
      at[$action]="$(awk -F '\t' -v a="$action" '$1 == a { print $3 }' <<<"$sequence")"
      [ -n "${at[$action]}" ] || { echo "no $action"; bad=1; at[$action]=0; }
    done
    ((at[InstallInitialize] < at[RemoveExistingProducts] &&
      at[RemoveExistingProducts] < at[RemoveService] && at[RemoveService] < at[RemoveFiles] &&
      at[InstallFiles] < at[InstallService])) || { echo "actions out of order"; bad=1; }
    local install remove
    install="$(msi_row "$msi" CustomAction InstallService)"
    remove="$(msi_row "$msi" CustomAction RemoveService)"
    grep -qF -- '--install-service --port=[PORT] --allowed-origins="[ALLOWED_ORIGINS]" --ask-new-origins=[ASK_NEW_ORIGINS]' <<<"$install" ||
      { echo "no --install-service action"; bad=1; }
    grep -q -- '--remove-service' <<<"$remove" || { echo "no --remove-service action"; bad=1; }
    # Deferred (1024), as the system (2048): an executable of the installed files (18).
    local type
    type="$(cut -f2 <<<"$install")"
    (((type & 0x3F) == 18 && (type & 0x400) && (type & 0x800))) ||
      { echo "InstallService is not a deferred system action on the installed program ($type)"; bad=1; }
    # Whole outputs first: grep -q ending early would fail the pipe (pipefail).
    local upgrade
    upgrade="$(msiinfo export "$msi" Upgrade)"
    grep -q WIX_UPGRADE_DETECTED <<<"$upgrade" || { echo "no major upgrade"; bad=1; }
    msiinfo suminfo "$msi" | grep -E '^(Template|Title|Subject)'
  done
  return $bad
}

# wine with this step's prefix.
wine_in() { "$wine" "$@"; }

# The service's state as sc query says it: RUNNING, STOPPED, ..., or nothing when there is no
# such service.
service_state() {
  wine_in sc query vyk-server 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

wait_state() {
  local state=$1 seconds=$2 deadline=$((SECONDS + $2))
  until [ "$(service_state)" = "$state" ]; do
    [ $SECONDS -lt $deadline ] || { echo "service not $state after ${seconds}s: $(service_state)"; return 1; }
    sleep 0.5
  done
  echo "service $state"
}

# The service's log with LF line ends; how often a line is in it.
service_log() { tr -d '\r' <"$data/vyk-server.log"; }
log_count() { service_log | grep -cx -- "$1" || true; }

# The service's stop: the stop texts once more in its log.
check_stopped() {
  local before=$1
  wait_state STOPPED 60
  [ "$(log_count 'Server stopped')" -gt "$before" ] && [ "$(log_count 'Program close ')" -gt "$before" ] ||
    { echo "stop texts missing in the log:"; service_log | tail -n 20; return 1; }
  echo "stop texts in the log"
  # A service starts again only once its process has ended.
  local deadline=$((SECONDS + 30))
  while [ -n "$(service_pid)" ]; do
    [ $SECONDS -lt $deadline ] || { echo "the service's process has not ended"; return 1; }
    sleep 0.2
  done
}

# The Linux process id of the service's program in this prefix.
service_pid() {
  local pid
  for pid in $(pgrep -f 'vyk-server\.exe.*--service' || true); do
    grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}

# msiexec_in /i|/x MSI [PROPERTY=VALUE...]: silently, as an administrator's script would.
msiexec_in() {
  local action=$1 msi=$2
  shift 2
  (cd "$(dirname "$msi")" && timeout 600 "$wine" msiexec "$action" "$(basename "$msi")" "$@" /qn) ||
    { echo "msiexec $action $(basename "$msi") $* failed"; return 1; }
}

# fresh_prefix NAME WINE: a prefix of its own for the step, copied from one that WINE (wine or
# wine64) made once; its wineserver is stopped when the step ends.
fresh_prefix() {
  local name=$1 pristine="$out/$1-pristine"
  wine_env "$pristine"
  wine_prefix "$2" 600
  /usr/lib/wine/wineserver -w
  rm -rf "${out:?}/$name"
  cp -a "$pristine" "$out/$name"
  wine_env "$out/$name"
  # One wine session for the whole step, as one boot of Windows: a wineserver that ended with
  # the last process would start the automatic services again with the next command.
  /usr/lib/wine/wineserver -p
}

step_msi_wine64() {
  need_packages wine64 curl msitools wixl
  wine=/usr/lib/wine/wine64
  fresh_prefix wine-msi wine64
  data="$WINEPREFIX/drive_c/ProgramData/vyk-server"
  local program="$WINEPREFIX/drive_c/Program Files/vyk-server"
  # The all-users Start menu's link; wine's msi.dll puts it in the user's.
  local link
  local msi older port
  msi="$(msi_file x86_64)"
  older="$msi_work/older/vyk-server-$lower_version-windows-x86_64.msi"
  # The same files as an MSI of a lower version, for the upgrade.
  VYK_DIST_DIR="$msi_work/older" VYK_MSI_VERSION=$lower_version "$root/scripts/package.sh" \
    windows-x86_64 >"$msi_work/older.log" 2>&1 || { tail -n 20 "$msi_work/older.log"; return 1; }
  port="$(free_port)"

  # A till's site, as a fleet's administrator gives it.
  local sites="https://till.example, http://localhost:3000"
  echo "== install $lower_version, PORT=$port ALLOWED_ORIGINS=\"$sites\" ASK_NEW_ORIGINS=no"
  msiexec_in /i "$older" PORT="$port" ALLOWED_ORIGINS="$sites" ASK_NEW_ORIGINS=no
  wait_state RUNNING 120
  wait_for_text "$data/vyk-server.log" "SERVER START" 60
  local entry
  for entry in "SERVER_PORT\">$port<" "ALLOWED_ORIGINS\">$sites<" "ASK_NEW_ORIGINS\">no<"; do
    grep -qF "<entry key=\"$entry/entry>" "$data/constants.xml" ||
      { echo "not in constants.xml: $entry"; tr -d '\r' <"$data/constants.xml"; return 1; }
  done
  link="$(find "$WINEPREFIX/drive_c/ProgramData" "$WINEPREFIX/drive_c/users" \
    -path '*Start Menu/Programs/vyk-server console.url' 2>/dev/null | head -n 1)"
  [ -f "$program/vyk-server.exe" ] && [ -n "$link" ] || { echo "program or Start-menu link missing"; return 1; }
  grep -q 'URL=http://127.0.0.1:8080/console' "$link"

  echo "== net stop, the simulator in the library folder, net start"
  wine_in net stop vyk-server
  check_stopped 0
  # Replaced while it is not loaded, as Windows insists.
  cp "$program/simulator/$(basename "${lib_path[mingw-x86_64]}")" "$data/${lib_path[mingw-x86_64]}"
  wine_in net start vyk-server
  wait_state RUNNING 60
  ask "$port" OPEN_PORT GET_CARD_ID_EX GET_QUORIN_CARD_TYPE
  # The listed site may call; one neither listed nor asked for gets 403.
  local origin code
  for origin in "https://till.example 200" "https://other.example 403"; do
    code="$(curl -sS --max-time 20 -o /dev/null -w '%{http_code}' -H "Origin: ${origin% *}" \
      -d vYkFunct=GET_CARD_ID_EX "http://127.0.0.1:$port/")"
    echo "Origin ${origin% *}: $code"
    [ "$code" = "${origin#* }" ] || { echo "expected ${origin#* }"; return 1; }
  done

  echo "== constants.xml edited, upgrade to $(version) with other ALLOWED_ORIGINS"
  sed -i 's|</constants>|  <!-- edited here -->\r\n</constants>|' "$data/constants.xml"
  msiexec_in /i "$msi" ALLOWED_ORIGINS=https://changed.example
  wait_state RUNNING 120
  grep -q 'edited here' "$data/constants.xml" && grep -qF "$sites" "$data/constants.xml" &&
    ! grep -q changed.example "$data/constants.xml" ||
    { echo "the upgrade changed constants.xml"; return 1; }
  # The library there is not compared: wine's msi.dll does not keep a NeverOverwrite
  # component's file (Windows does), so the simulator goes in again below.
  wine_in reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
    tr -d '\r' | grep -i 'DisplayVersion' | tee "$msi_work/versions.txt"
  grep -q "$(version)" "$msi_work/versions.txt" && ! grep -q "$lower_version" "$msi_work/versions.txt" ||
    { echo "not exactly version $(version) installed"; return 1; }

  echo "== sc stop / sc start"
  local stops
  stops="$(log_count 'Server stopped')"
  wine_in sc stop vyk-server
  check_stopped "$stops"
  cp "$program/simulator/$(basename "${lib_path[mingw-x86_64]}")" "$data/${lib_path[mingw-x86_64]}"
  wine_in sc start vyk-server
  wait_state RUNNING 60
  ask "$port" OPEN_PORT GET_CARD_ID_EX

  echo "== the service as registered"
  local key
  key="$(wine_in reg query 'HKLM\System\CurrentControlSet\Services\vyk-server' | tr -d '\r')"
  echo "$key"
  grep -qE 'ImagePath +REG_(EXPAND_)?SZ +"C:\\Program Files\\vyk-server\\vyk-server\.exe" --service$' <<<"$key" &&
    grep -qE 'Start +REG_DWORD +0x0*2$' <<<"$key" &&
    grep -qE 'ObjectName +REG_SZ +NT AUTHORITY\\LocalService$' <<<"$key" ||
    { echo "not registered as an automatic LocalService service running --service"; return 1; }

  # Not tried: a kill and the recovery. wine's service manager neither keeps nor applies
  # recovery actions, and does not even notice that a service's process died (docs/building-and-ci.md).

  echo "== uninstall"
  msiexec_in /x "$msi"
  [ -z "$(service_state)" ] || { echo "the service is still there: $(service_state)"; return 1; }
  [ ! -e "$program" ] && [ ! -e "$link" ] || { echo "left after uninstall: $program $link"; return 1; }
  [ -f "$data/constants.xml" ] || { echo "uninstall removed constants.xml"; return 1; }
  echo "left by design: $(cd "$data" && find . -type f | sort | tr '\n' ' ')"

  echo "== settings the service would not start with: no install"
  rm -f "$data/constants.xml"
  if msiexec_in /i "$msi" ALLOWED_ORIGINS='*' ASK_NEW_ORIGINS=yes; then
    echo "installed with ALLOWED_ORIGINS=* ASK_NEW_ORIGINS=yes"
    return 1
  fi
  [ -z "$(service_state)" ] && [ ! -e "$program/vyk-server.exe" ] && [ ! -e "$data/constants.xml" ] ||
    { echo "left after the failed install: $(service_state) $(ls "$program" "$data" 2>&1)"; return 1; }
  echo "refused, nothing left"
}

step_msi_x86() {
  need_wine32 curl
  local qemu
  qemu="$(qemu10)"
  register_qemu "$qemu"
  wine=/usr/lib/wine/wine
  fresh_prefix wine32-msi wine64
  data="$WINEPREFIX/drive_c/ProgramData/vyk-server"
  local msi port
  msi="$(msi_file x86)"
  port="$(free_port)"
  msiexec_in /i "$msi" PORT="$port"
  wait_state RUNNING 300
  # A 64-bit prefix: the x86 program in Program Files (x86).
  wine_in net stop vyk-server
  check_stopped 0
  cp "$WINEPREFIX/drive_c/Program Files (x86)/vyk-server/simulator/$(basename "${lib_path[mingw-i686]}")" \
    "$data/${lib_path[mingw-i686]}"
  wine_in net start vyk-server
  wait_state RUNNING 300
  ask "$port" OPEN_PORT GET_CARD_ID_EX GET_QUORIN_CARD_TYPE \
    "BLOCK_READ_PK&authMode=96&blockAddress=4&key1=255&key2=255&key3=255&key4=255&key5=255&key6=255"
  wine_in net stop vyk-server
  check_stopped 1
  msiexec_in /x "$msi"
  [ -z "$(service_state)" ] || { echo "the service is still there"; return 1; }
}

mkdir -p "$msi_work"
ci_dispatch "$@"

ci_select_steps "msi-tables msi-wine64 msi-x86" "$@"
mkdir -p "$logs"
[ -f "$(msi_file x86)" ] && [ -f "$(msi_file x86_64)" ] || "$root/scripts/package.sh" windows-x86 windows-x86_64

for name in "${steps[@]}"; do
  ci_step "$logs/msi-$name.log" "$(printf '%-11s' "$name")" "step_${name//-/_}" || true
done
ci_summary "MSI tests" "$(printf '%-11s' step)" msi "$logs"
