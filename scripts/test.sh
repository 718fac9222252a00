#!/usr/bin/env bash
# Builds and runs the whole test suite; tests that need a display run under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
exec xvfb-run -a -s '-screen 0 1280x800x24' \
    ctest --test-dir "$root/build" --output-on-failure --timeout 600 -j"$(nproc)"
