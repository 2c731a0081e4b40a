#!/usr/bin/env bash
# Installs what is missing, builds and starts Clipwright. Arguments go to the program, which then
# cuts without a window; relative paths in them count from the caller's folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Standard output belongs to the program's information lines.
"$here/setup.sh" >&2
if [[ $# -eq 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: run it under a virtual X server instead, e.g. 'xvfb-run -a ./start.sh'." >&2
  exit 1
fi
exec "$here/build/bin/clipwright" "$@"
