#!/usr/bin/env bash
# Starts Clipwright under a virtual X server and saves a picture of the screen.
# Usage: tools/screenshot/screenshot.sh [output.png] [seconds to wait]   (needs xvfb-run and ImageMagick)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
output="$(realpath -m "${1:-shot.png}")"
wait="${2:-2}"
program="$root/build/bin/clipwright"
[[ -x "$program" ]] || { echo "Build Clipwright first: $program is missing" >&2; exit 1; }

xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$1" >/dev/null &
  pid=$!
  sleep "$3"
  import -window root "$2"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
' screenshot "$program" "$output" "$wait"
echo "$output"
