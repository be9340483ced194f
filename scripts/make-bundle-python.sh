#!/usr/bin/env bash
# Makes the bundle's interpreter: a copied (not linked) system Python named python3.12, so
# that /proc/PID/exe of the hub lies inside the bundle.
set -euo pipefail
dest="$1"
py=/usr/bin/python3
rm -rf "$dest"
"$py" -m venv --copies --without-pip "$dest"
real=$("$py" -c 'import sys; print(f"python{sys.version_info[0]}.{sys.version_info[1]}")')
if [ "$real" != python3.12 ]; then
  mv "$dest/bin/$real" "$dest/bin/python3.12"
fi
rm -f "$dest/bin/python" "$dest/bin/python3" "$dest/bin/activate"* "$dest/bin/Activate.ps1"
