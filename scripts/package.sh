#!/usr/bin/env bash
# Makes the release archive of the bundle, the one the update engine installs, and, given the
# secret release key and the address the archive will be downloaded from, its signed feed item.
#
#   scripts/package.sh [--build DIR] [--bundle DIR] [--out DIR] [--key SECRET_KEY --url ADDRESS]
#
# Without --bundle it builds first (scripts/build.sh) and packs build/oarly.app. Writes
# OUT/oarly-<version>-linux-x86_64.tar.gz (OUT defaults to build/dist) and, with --key and
# --url, OUT/oarly-<version>-linux-x86_64.item.xml, signed with the build folder's
# tools/oarly-update-sign. Prints the paths it wrote.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build" bundle="" out="" key="" url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --bundle) bundle="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --url) url="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--bundle DIR] [--out DIR] [--key SECRET_KEY --url ADDRESS]" >&2
      exit 2 ;;
  esac
done
if { [ -n "$key" ] && [ -z "$url" ]; } || { [ -z "$key" ] && [ -n "$url" ]; }; then
  echo "package.sh: --key and --url go together" >&2
  exit 2
fi
if [ -z "$bundle" ]; then
  bash "$root/scripts/build.sh" >&2
  bundle="$build/oarly.app"
fi
out="${out:-$build/dist}"
bundle="$(cd "$bundle" && pwd)"
sign_tool="$build/tools/oarly-update-sign"

plist_value() {
  /usr/bin/python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb")).get(sys.argv[2], ""))' \
    "$bundle/Contents/Info.plist" "$1"
}
version=$(plist_value CFBundleShortVersionString)
if ! [[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "package.sh: $bundle has no usable version ($version)" >&2
  exit 1
fi
name="oarly-$version-linux-x86_64"
mkdir -p "$out"
archive="$out/$name.tar.gz"
# One folder, oarly.app, at the top; owners are not carried to the coach's machine.
tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$archive.part" \
  -C "$(dirname "$bundle")" --transform "s,^$(basename "$bundle"),oarly.app,S" "$(basename "$bundle")"
mv "$archive.part" "$archive"
echo "$archive"
[ -n "$key" ] || exit 0

if [ ! -x "$sign_tool" ]; then
  echo "package.sh: $sign_tool is missing; build the project first" >&2
  exit 1
fi
# A release whose bundle trusts another key could never take the next update.
pub=$("$sign_tool" pubkey "$key")
if [ "$(plist_value OarlyPublicEDKey)" != "$pub" ]; then
  echo "package.sh: warning: the bundle's OarlyPublicEDKey is not this key's public key" >&2
fi
signed=$("$sign_tool" sign "$key" "$archive")
item="$out/$name.item.xml"
/usr/bin/python3 - "$version" "$url" "$signed" >"$item" <<'PY'
import re, sys
from xml.sax.saxutils import escape, quoteattr
version, url, signed = sys.argv[1:]
signature = re.search(r'edSignature="([^"]+)"', signed).group(1)
length = re.search(r'length="(\d+)"', signed).group(1)
print("<item>\n  <title>oarly %s</title>\n  <oarly:version>%s</oarly:version>\n"
      "  <enclosure url=%s length=\"%s\" type=\"application/gzip\" oarly:edSignature=\"%s\"/>\n"
      "</item>" % (escape(version), escape(version), quoteattr(url), length, signature))
PY
echo "$item"
