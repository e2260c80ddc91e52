#!/usr/bin/env bash
# Unit tests of the JavaScript client and browser tests of the reader console (headless
# Chromium, and Firefox ESR for ask mode, against the real vyk-server on the reader simulator).
# Exits non-zero on any failure. Installs Chromium, Firefox ESR, Node.js and npm when missing,
# builds vyk-server and the simulator in build/ (a no-op after ./test.sh) unless VYK_SERVER and
# VYK_SIM name prebuilt ones.
# Screenshots and the services' logs go to build/browser/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh

missing=()
[ -x /usr/bin/chromium ] || missing+=(chromium)
[ -x /usr/bin/firefox-esr ] || missing+=(firefox-esr)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
apt_install --recommends "${missing[@]}"

if [ -z "${VYK_SERVER:-}" ] || [ -z "${VYK_SIM:-}" ]; then
  if [ ! -f build/CMakeCache.txt ]; then
    scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build build --target vyk-server tolvane_sim
fi

(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
(cd clients/js/test && npm ci --no-audit --no-fund --loglevel=error)

failed=0
echo "== JavaScript client unit tests"
node --test clients/js/test/vyk-client.test.mjs || failed=1
node --test clients/js/test/card-events.test.mjs || failed=1
node --test clients/js/test/access.test.mjs || failed=1
node --test clients/js/test/ndef.test.mjs || failed=1
node --test clients/js/test/ndef-reader.test.mjs || failed=1
node --test clients/js/test/error-codes.test.mjs || failed=1
echo "== The vyk-client package from its tarball: CommonJS and ESM consumers, tsc --strict"
node --test clients/js/test/package.test.mjs || failed=1
echo "== Reader console in headless Chromium"
(cd tests/browser && node --test console.test.mjs) || failed=1
echo "== The console page after hostile origins in headless Chromium"
(cd tests/browser && node --test console-hostile.test.mjs) || failed=1
echo "== Decisions under a hostile pointer: console and question popups, a misleading name"
(cd tests/browser && node --test console-popup.test.mjs) || failed=1
echo "== Live card panel in headless Chromium"
(cd tests/browser && node --test card-events.test.mjs) || failed=1
echo "== watchCards' connection states in headless Chromium"
(cd tests/browser && node --test card-watch.test.mjs) || failed=1
echo "== reader.ndef() (Web NFC shape) and the NDEF example page in headless Chromium"
(cd tests/browser && node --test ndef.test.mjs) || failed=1
echo "== A page on a public HTTPS origin (Local Network Access, ALLOWED_ORIGINS)"
need_packages --recommends openssl
(cd tests/browser && node --test public-page.test.mjs) || failed=1
echo "== 8 tabs and 2 consoles following card events, a 9th tab's commands (Chromium, Firefox ESR)"
(cd tests/browser && node --test many-tabs.test.mjs) || failed=1
echo "== A page asks for the reader: requestAccess, its question window, scopes (Chromium, Firefox ESR)"
(cd tests/browser && node --test access.test.mjs) || failed=1
echo "== Ask mode: a public page waits for Allow on /console (Chromium, Firefox ESR)"
(cd tests/browser && node --test consent.test.mjs) || failed=1
echo "== The ask window in the browser's language (Accept-Language)"
(cd tests/browser && node --test ask-language.test.mjs) || failed=1
echo "== The reader console in the browser's language"
(cd tests/browser && node --test console-language.test.mjs) || failed=1
echo "== A page not allowed yet: no error line in Chromium's console"
(cd tests/browser && node --test clean-console.test.mjs) || failed=1
echo "== A decision reaches the open page: Allow, a restart, Deny (Chromium; Deny in Firefox ESR)"
(cd tests/browser && node --test decisions.test.mjs) || failed=1
echo "== The same browser tests once more against the client bundled and minified by esbuild (no keepNames)"
(cd tests/browser && VYK_CLIENT_BUILD=minified node --test console.test.mjs card-events.test.mjs \
  card-watch.test.mjs ndef.test.mjs public-page.test.mjs many-tabs.test.mjs access.test.mjs \
  consent.test.mjs clean-console.test.mjs decisions.test.mjs) || failed=1

if [ "$failed" -ne 0 ]; then
  echo "ci-browser: FAILED (artifacts in build/browser/)" >&2
  exit 1
fi
echo "ci-browser: passed; screenshots in build/browser/"
