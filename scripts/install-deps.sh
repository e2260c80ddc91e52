#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (and curl, which the README's
# examples use), if any is missing. Idempotent.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail

packages=(cmake make g++ libboost-dev libpugixml-dev libgtest-dev libgmock-dev pkg-config
          libpcsclite-dev curl "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Installing the build tools needs root, and sudo is not installed: run" \
      "'su -c scripts/install-deps.sh' once (or install sudo), then try again." >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing build tools (takes a minute on a fresh machine): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
echo "Build tools installed."
