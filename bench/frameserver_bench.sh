#!/usr/bin/env bash
# Frame-server speed against ffmpeg on the same generated H.264 Matroska files:
# sequential throughput through the C interface vs "ffmpeg -f null" (wall-clock fps, and processor time,
# which a machine shared with other work distorts less), and the mean time of a random frame vs the
# time ffmpeg needs to decode one GOP.
# Usage: bench/frameserver_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build}")/bin"
[ -x "$bin/fsbench" ] || { echo "build first: $bin/fsbench is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

size=1280x720 rate=25 frames=1500 gop=50
make_source() { # name, extra x264 params
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v "$frames" -c:v libx264 \
        -preset veryfast -pix_fmt yuv420p -g "$gop" -bf 3 -x264-params "keyint=$gop:scenecut=0$2" "$work/$1.raw.mkv"
    mkvmerge -q -o "$work/$1.mkv" "$work/$1.raw.mkv"
}
calc() { awk "BEGIN{printf \"%.2f\", $1}"; }

printf '%-7s %10s %10s %6s %10s %10s %6s %10s %10s %6s %11s\n' source ffmpeg_fps server_fps ratio \
    ffmpeg_cpu server_cpu ratio random_ms gop_ms ratio random_gops
for kind in closed open; do
    extra=""
    [ "$kind" = open ] && extra=":open-gop=1"
    make_source "$kind" "$extra"
    printf 'LoadPlugin("%s")\nLWLibavVideoSource("%s", cache=false)\n' "$bin/libLSMASHSource.so" "$work/$kind.mkv" > "$work/$kind.avs"
    # Best of two runs each, alternating, so both see the same machine load.
    best_rtime="" best_cpu="" best_fps="" best_server_cpu="" best_random=""
    for run in 1 2; do
        line=$(ffmpeg -hide_banner -nostats -benchmark -i "$work/$kind.mkv" -map 0:v -f null - 2>&1 | grep rtime=)
        rtime=$(sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' <<<"$line")
        cpu=$(awk -F'[= s]+' '{for (i = 1; i < NF; i++) { if ($i == "utime") u = $(i+1); if ($i == "stime") s = $(i+1) } printf "%.3f", u + s}' <<<"$line")
        out=$("$bin/fsbench" "$work/$kind.avs" 100)
        fps=$(sed -n 's/^sequential fps: //p' <<<"$out")
        server_cpu=$(sed -n 's/^sequential cpu seconds: //p' <<<"$out")
        random=$(sed -n 's/^random mean ms: //p' <<<"$out")
        if [ -z "$best_rtime" ] || awk "BEGIN{exit !($rtime < $best_rtime)}"; then best_rtime=$rtime; fi
        if [ -z "$best_cpu" ] || awk "BEGIN{exit !($cpu < $best_cpu)}"; then best_cpu=$cpu; fi
        if [ -z "$best_fps" ] || awk "BEGIN{exit !($fps > $best_fps)}"; then best_fps=$fps; fi
        if [ -z "$best_server_cpu" ] || awk "BEGIN{exit !($server_cpu < $best_server_cpu)}"; then best_server_cpu=$server_cpu; fi
        if [ -z "$best_random" ] || awk "BEGIN{exit !($random < $best_random)}"; then best_random=$random; fi
    done
    ffmpeg_fps=$(calc "$frames / $best_rtime")
    gop_ms=$(calc "1000 * $gop / $ffmpeg_fps")
    printf '%-7s %10s %10s %6s %10s %10s %6s %10s %10s %6s %11s\n' "$kind" "$ffmpeg_fps" "$best_fps" \
        "$(calc "$best_fps / $ffmpeg_fps")" "$best_cpu" "$best_server_cpu" "$(calc "$best_cpu / $best_server_cpu")" \
        "$best_random" "$gop_ms" "$(calc "$best_random / $gop_ms")" "$(calc "$best_random * $best_fps / 1000 / $gop")"
done
echo "source: $size, $rate fps, $frames frames, GOP $gop, 3 B-frames."
echo "fps ratio = server/ffmpeg (goal >= 0.8); cpu: seconds for all frames, ratio = ffmpeg/server;"
echo "random_ms: mean of 100 random frames (the first jump on the open-GOP source includes its one-time scan);"
echo "gop_ms: ffmpeg's time for one GOP at its measured fps (goal: random_ms <= gop_ms);"
echo "random_gops: a random frame in GOPs of the server's own sequential decoding (goal: <= 1)."
