#!/usr/bin/env bash
# Saves pictures of Clipwright's screens under a virtual X server: the start page, the cut
# view with a frame and two listed cuts, the output page and a running job.
# Usage: tools/screenshot/screenshot.sh [--screen WIDTHxHEIGHT] [--frame WIDTHxHEIGHT] [output folder]
# (needs xvfb-run, ffmpeg and mkvmerge; a 1920x1080 screen and a 320x180 source unless given)
set -euo pipefail
screen="1920x1080"
frame="320x180"
while [[ "${1:-}" == --screen || "${1:-}" == --frame ]]; do
  [[ "${2:-}" =~ ^[0-9]+x[0-9]+$ ]] || { echo "$1 wants WIDTHxHEIGHT, e.g. 1280x800" >&2; exit 2; }
  if [[ "$1" == --screen ]]; then screen="$2"; else frame="$2"; fi
  shift 2
done
root="$(cd "$(dirname "$0")/../.." && pwd)"
output="$(realpath -m "${1:-screens}")"
program="$root/build/bin/clipwright_screens"
[[ -x "$program" ]] || { echo "Build Clipwright first: $program is missing" >&2; exit 1; }
mkdir -p "$output"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A 16:9 source whose top carries text, so an upside-down or squeezed frame shows at once.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=${frame}:rate=25" -frames:v 100 \
  -vf "drawtext=text='TOP':x=10:y=10:fontsize=24:fontcolor=white:box=1:boxcolor=black" \
  -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "$work/raw.mkv" 2>/dev/null ||
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${frame}:rate=25" -frames:v 100 \
    -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "$work/raw.mkv"
mkvmerge -q -o "$work/source.mkv" "$work/raw.mkv"
printf '10#30\n50#90\n' > "$work/source.cut"
# Settings of this run only; x264 waits a little so that the running job can be seen.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/tools"
real_x264="$(command -v x264)"
printf '#!/bin/sh\nsleep 4\nexec "%s" "$@"\n' "$real_x264" > "$work/tools/x264"
chmod +x "$work/tools/x264"
export PATH="$work/tools:$PATH"

xvfb-run -a -s "-screen 0 ${screen}x24" "$program" "$work/source.mkv" "$work/source.cut" "$output"
ls "$output"/*.png
