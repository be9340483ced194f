#!/usr/bin/env bash
# Shows the real tray icon and its open menu under Xvfb with Debian's trayer as the tray host
# and saves a screenshot (default build/artifacts/tray.png). Needs a built bundle.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/artifacts/tray.png}"
need=()
for tool in Xvfb trayer xdotool import xdpyinfo; do command -v "$tool" >/dev/null || need+=("$tool"); done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" != 0 ] && SUDO=sudo
  $SUDO apt-get install -y -qq xvfb trayer xdotool imagemagick x11-utils >/dev/null
fi
display=":$((90 + RANDOM % 9))"
scratch=$(mktemp -d)
pids=()
launcher=""
cleanup() {
  # The launcher first, while its display is still there, so that it stops its hub.
  if [ -n "$launcher" ]; then
    kill -TERM "$launcher" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
  fi
  hub=$(cat "$scratch/Library/Application Support/oarly/hub.pid" 2>/dev/null || true)
  [ -n "$hub" ] && kill -TERM "$hub" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp & pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype pixel --width 120 --height 32 --tint 0xdddddd \
  --transparent false & pids+=($!)
sleep 1
HOME="$scratch" OARLY_APP_TEST=1 QT_QPA_PLATFORM=xcb ./build/oarly.app/Contents/MacOS/oarly &
launcher=$!
# Wait for the hub, so the menu shows the running state.
for _ in $(seq 100); do
  grep -q "hub ready" "$scratch/Library/Logs/oarly/launcher.log" 2>/dev/null && break; sleep 0.2
done
sleep 2
# The icon sits at the right end of trayer's panel; a right click opens the menu.
xdotool mousemove 628 16 click 3 || true
sleep 1.5
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "saved $out"
