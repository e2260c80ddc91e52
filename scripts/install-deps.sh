#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (and curl, which the README's
# examples use), if any is missing. Idempotent.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail
. "$(dirname "$0")/lib/ci.sh"

need_build_packages "$@"
