#!/usr/bin/env bash
# Installs what is missing, builds and starts Clipwright. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
if [[ $# -eq 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: run it under a virtual X server instead, e.g. 'xvfb-run -a ./start.sh'." >&2
  exit 1
fi
exec ./build/bin/clipwright "$@"
