#!/usr/bin/env bash
# The size of a bundle on disk and packed as a release archive (the way scripts/package.sh
# packs it), and its biggest parts.
#
#   bench/bundle_size.sh [build/oarly.app]
set -euo pipefail
bundle="${1:-build/oarly.app}"
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1000000 }'; }
unpacked=$(du -sb "$bundle" | cut -f1)
packed=$(tar --sort=name --owner=0 --group=0 --numeric-owner -czf - -C "$(dirname "$bundle")" \
  "$(basename "$bundle")" | wc -c)
echo "unpacked $(mb "$unpacked"), packed $(mb "$packed")"
for part in MacOS Frameworks PlugIns Resources/python Resources; do
  [ -e "$bundle/Contents/$part" ] && echo "  $part $(mb "$(du -sb "$bundle/Contents/$part" | cut -f1)")"
done
