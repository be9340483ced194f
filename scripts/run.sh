#!/usr/bin/env bash
# Builds oarly and starts the launcher (with the stand-in hub it carries in its bundle).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/oarly.app/Contents/MacOS/oarly "$@"
