#!/usr/bin/env bash
# Saves pictures of Clipwright's screens under a virtual X server: the start page, the cut
# view with a frame and two listed cuts, and the output page.
# Usage: tools/screenshot/screenshot.sh [output folder]   (needs xvfb-run, ffmpeg and mkvmerge)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
output="$(realpath -m "${1:-screens}")"
program="$root/build/bin/clipwright_screens"
[[ -x "$program" ]] || { echo "Build Clipwright first: $program is missing" >&2; exit 1; }
mkdir -p "$output"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A 16:9 source whose top carries text, so an upside-down or squeezed frame shows at once.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25" -frames:v 100 \
  -vf "drawtext=text='TOP':x=10:y=10:fontsize=24:fontcolor=white:box=1:boxcolor=black" \
  -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "$work/raw.mkv" 2>/dev/null ||
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25" -frames:v 100 \
    -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "$work/raw.mkv"
mkvmerge -q -o "$work/source.mkv" "$work/raw.mkv"
printf '10#30\n50#90\n' > "$work/source.cut"

xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$work/source.mkv" "$work/source.cut" "$output"
ls "$output"/*.png
