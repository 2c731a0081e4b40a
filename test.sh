#!/usr/bin/env bash
# Installs what is missing, builds Clipwright and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2 "$@"
