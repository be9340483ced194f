#!/usr/bin/env bash
# Makes the launcher's side of the bundle self-contained, after each link of the launcher:
# moves its debug info out of the bundle (it names the source and build folders), copies the
# Qt plugins it can load into Contents/PlugIns with a qt.conf that points Qt there, and copies
# every library those and the launcher need beyond the base system into Contents/Frameworks.
#
#   make-bundle-frameworks.sh BUNDLE DEBUG_DIR
set -euo pipefail
bundle="$1"
debug_dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
launcher="$bundle/Contents/MacOS/oarly"
qt_plugins=$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null ||
  echo /usr/lib/x86_64-linux-gnu/qt6/plugins)

# A debugger finds the split-off file through the launcher's debug link (file name only).
if readelf -S "$launcher" | grep -q '\.debug_info'; then
  mkdir -p "$debug_dir"
  objcopy --only-keep-debug "$launcher" "$debug_dir/oarly.debug"
  objcopy --strip-debug --add-gnu-debuglink="$debug_dir/oarly.debug" "$launcher"
fi

# Platforms for X11, Wayland and no display; the SVG tray icon; input methods for the PIN
# field; TLS for the update feed.
plugins="$bundle/Contents/PlugIns"
rm -rf "$plugins"
mkdir -p "$plugins"
for p in platforms/libqxcb.so platforms/libqwayland-generic.so platforms/libqwayland-egl.so \
  platforms/libqoffscreen.so imageformats/libqsvg.so iconengines/libqsvgicon.so \
  xcbglintegrations wayland-shell-integration wayland-decoration-client \
  wayland-graphics-integration-client platforminputcontexts tls; do
  mkdir -p "$plugins/$(dirname "$p")"
  cp -r "$qt_plugins/$p" "$plugins/$p"
done
printf '[Paths]\nPrefix = ..\nPlugins = PlugIns\nLibraries = Frameworks\n' \
  >"$bundle/Contents/MacOS/qt.conf"

rm -rf "$bundle/Contents/Frameworks"
# Qt opens OpenSSL by name only at run time, so no file lists it as needed.
/usr/bin/python3 "$here/bundle_libs.py" copy "$bundle/Contents/Frameworks" "$launcher" "$plugins" \
  --pull libssl.so.3 libcrypto.so.3
