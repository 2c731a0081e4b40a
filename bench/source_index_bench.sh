#!/usr/bin/env bash
# The source index (one pass, no decoding) against "mkvinfo -s", which the analysis reads today, on the
# same content as Matroska, MP4 and MPEG-TS (stream copies made in a temporary folder): wall time with the
# file in the page cache ("warm") and after its pages were dropped ("cold", as after a reboot; own copies
# only), peak memory, the cache file's load time, and each frame list compared with ffprobe's. Wall times
# include starting the program (about 0.3 s here); "inside" is the indexing alone, warm.
# Usage: bench/source_index_bench.sh SOURCE.mkv [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source="$(realpath "$1")"
bin="$(realpath "${2:-build}")/bin"
[ -x "$bin/sourceindex" ] || { echo "build first: $bin/sourceindex is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$source" "$work/source.mkv"
ffmpeg -v error -y -i "$work/source.mkv" -map 0:v:0 -map '0:a?' -c copy "$work/source.mp4"
ffmpeg -v error -y -i "$work/source.mkv" -map 0:v:0 -map '0:a?' -c copy "$work/source.ts"
sync

drop() { python3 -c 'import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$1"; }
warm() { cat "$1" >/dev/null; }
# Wall seconds and peak resident KB of one run.
timed() {
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err"
    end=$(date +%s.%N)
    printf '%8.2f s %7s KB' "$(echo "$end - $start" | bc)" "$(tail -1 "$work/peak")"
}

printf '%-28s %-10s %-22s %-22s\n' what file warm cold
for kind in mkv mp4 ts; do
    file="$work/source.$kind"
    drop "$file"
    cold=$(timed "$bin/sourceindex" "$file")
    warm "$file"
    printf '%-28s %-10s %-22s %-22s  %s (%s inside)\n' "sourceindex" "$kind" "$(timed "$bin/sourceindex" "$file")" \
        "$cold" "$(grep -o 'indexed[^:]*: [0-9]* frames' "$work/err")" "$(grep -o '[0-9.]* s$' "$work/err")"
done
file="$work/source.mkv"
drop "$file"
cold=$(timed mkvinfo -s "$file")
warm "$file"
printf '%-28s %-10s %-22s %-22s\n' "mkvinfo -s" mkv "$(timed mkvinfo -s "$file")" "$cold"
"$bin/sourceindex" --cache "$work/index" "$file" 2>/dev/null
printf '%-28s %-10s %-22s %-22s\n' "load the cache ($(stat -c %s "$work/index") B)" mkv \
    "$(timed "$bin/sourceindex" --cache "$work/index" "$file")" -

for kind in mkv mp4 ts; do
    file="$work/source.$kind"
    "$bin/sourceindex" --frames "$file" 2>/dev/null >"$work/ours"
    ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,size,pos,flags -of csv=p=0 "$file" |
        grep , | cut -d, -f1-5 >"$work/probed"
    # Matroska stores no dts; ffprobe shows FFmpeg's guess of them.
    fields=1-5
    [ "$kind" = mkv ] && fields=1,3-5
    if cmp -s <(cut -d, -f"$fields" "$work/ours") <(cut -d, -f"$fields" "$work/probed"); then
        echo "$kind: $(wc -l <"$work/ours") frames, as ffprobe lists them"
    else
        echo "$kind: the frames differ from ffprobe's"
    fi
done
