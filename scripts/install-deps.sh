#!/usr/bin/env bash
# Installs everything oarly needs to build, run and test, from Debian packages only.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6opengl6-dev libgl-dev libqt6svg6 qt6-qpa-plugins
  libplist-dev nlohmann-json3-dev libglib2.0-dev
  libgtest-dev libgmock-dev googletest
  dbus dbus-x11 python3 python3-venv iproute2
  chromium chromium-driver
  libsodium-dev libarchive-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core desktop-file-utils
  patchelf qt6-wayland
  python3-dbus haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
