#!/usr/bin/env bash
# Builds oarly and runs every test on a private D-Bus session bus, without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- ctest --test-dir build --output-on-failure -j2 "$@"
