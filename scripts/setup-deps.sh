#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with.
# Safe to run again: apt-get skips what is already installed, and the
# package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libusb-1.0-0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-qpa-plugins
  libxkbcommon-dev   # Qt's CMake files look for XKB and say so at every configure
  fonts-dejavu-core
  xvfb xauth x11-utils
  srecord sigrok-cli
  dpkg-dev file help2man lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
