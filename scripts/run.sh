#!/usr/bin/env bash
# Builds and starts Quilldara (needs an X11 or Wayland session).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
exec "$root/build/src/app/quilldara" "$@"
