#!/usr/bin/env bash
# Time and re-encoded frames of a whole four-cut job (the unattended command line: analysis, split, extraction, edge encodes,
# audio cut, mux, the output's check), in two rows.
# The 10-minute row: a generated 10-minute 720p source, against two references on the same ranges:
#  (a) the floor of a smart cut: mkvmerge's key-frame-only cut of the whole groups inside the cuts, plus
#      x264 encodes of exactly the edge frames (the partial groups) with the job's own x264 settings;
#  (b) one x264 encode of all kept frames with the same settings.
# The references run one encode at a time with x264's own threads (the job's "--threads 1" is for its
# two encodes side by side).
# Each reference hands x264 exactly its frames in two ways and counts the faster: ffmpeg decoding from
# the group's key frame into a raw-video pipe, and our frame server on the whole source with Trim.
# The job runs a second time with --no-verify: the check decodes edges while the job goes on, so its stage
# alone is not all it costs.
# The long row: a generated 1-hour 640x360 source (about 740 MB, as films and recordings are cut), where the
# work that is not encoding dominates. In one run: the checked job and its peak memory, one plain mkvmerge
# remux of the whole source, the edges' own x264 encodes as in (a), and a full x264 re-encode of the kept
# frames at preset medium, as a user would make it (it takes many minutes: --no-full-encode skips it).
# Wall-clock seconds decide the goals; processor seconds (user + system of the child processes) are shown
# too, as a machine shared with other work distorts them less.
# Usage: bench/cut_job_bench.sh [--only 10min|long] [--no-full-encode] [BUILD_DIR [WORK_DIR]]
#        (default: both rows, build, a temporary folder)
# A WORK_DIR is kept, and the sources found there are used again (making them takes minutes; the long
# row's lives in WORK_DIR/long).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 [--only 10min|long] [--no-full-encode] [BUILD_DIR [WORK_DIR]]" >&2; exit 2; }
rows="10min long" full_encode=1
while (( $# > 0 )); do
    case "$1" in
    --only)
        (( $# > 1 )) || usage
        case "$2" in 10min | long) rows=$2 ;; *) usage ;; esac
        shift 2 ;;
    --no-full-encode) full_encode=0; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done
(( $# <= 2 )) || usage
bin="$(realpath "${1:-build}")/bin"
[ -x "$bin/clipwright" ] || { echo "build first: $bin/clipwright is missing" >&2; exit 1; }
if [ -n "${2:-}" ]; then
    work="$(realpath -m "$2")"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

# The frame-server scripts name these paths in double quotes.
case "$bin$work" in *'"'* | *$'\n'*) echo "no double quote or line break in $bin or $work, please" >&2; exit 1 ;; esac
if [[ " $rows " == *" long "* ]] && [ ! -x /usr/bin/time ]; then
    echo "the long row measures peak memory with GNU time: apt-get install time" >&2
    exit 1
fi

# A row sets these before it calls the functions below: the source's form, the cuts, the source and
# the folder of the row's outputs.
size="" rate="" frames="" gop="" cuts=() source="" out=""

calc() { awk "BEGIN{printf \"%.2f\", $1}"; }
# cpu = user + system seconds of all waited-for child processes so far ("times" of this shell, not
# of a subshell, which has no children of its own).
cpu_now() {
    times >"$work/times.txt"
    cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%.3f", t }' "$work/times.txt")
}
# Prefixes every line with the wall-clock time it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# Makes the source once (testsrc2 and a sine, 3 B-frames, fixed GOP, AAC); a finished one is used again.
make_source() { # what to say, then libx264's options
    local about=$1 raw="${source%.mkv}.raw.mkv" part="${source%.mkv}.part.mkv"
    shift
    [ -s "$source" ] && return
    echo "making the source ($about),..."
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -frames:v "$frames" -t "$((frames / rate))" -c:v libx264 "$@" -pix_fmt yuv420p -g "$gop" -bf 3 \
        -x264-params "keyint=$gop:min-keyint=$gop:scenecut=0" -c:a aac -b:a 128k "$raw"
    # Renamed when whole, so that a stopped run never leaves a source that looks finished.
    mkvmerge -q -o "$part" "$raw"
    mv "$part" "$source"
    rm -f "$raw"
}

# Key frames as display indices: the key packets' ranks among the video's presentation times.
read_keys() {
    mapfile -t keys < <(ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 "$source" |
        sort -t, -k1,1n | awk -F, '$2 ~ /K/ { print NR - 1 }')
    start_time=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$source")
    (( ${#keys[@]} > 1 )) || { echo "no key frames found in $source" >&2; exit 1; }
}
# Group of a frame: the last key frame not after it, and the next key frame (or the frame count).
group_of() {
    local frame=$1 k start=0 end=$frames
    for k in "${keys[@]}"; do
        if (( k <= frame )); then start=$k; else end=$k; break; fi
    done
    echo "$start $end"
}

# The plan of each cut S-E: head edge S..s1-1, whole groups s1..e0-1 copied, tail edge e0..E-1.
plan_cuts() {
    edges=()        # "group_start first_frame count" of every edge
    copied=()       # key-frame-aligned ranges for mkvmerge
    kept=()         # "group_start first_frame count" of every cut
    edge_frames=0 kept_frames=0
    local cut S E s0 s1 e0 e1
    for cut in "${cuts[@]}"; do
        S=${cut%-*} E=${cut#*-}
        read -r s0 s1 < <(group_of "$S")
        read -r e0 e1 < <(group_of "$E")
        if (( S == s0 || E == e0 || e0 <= s1 )); then
            echo "cut $cut: its edges must lie inside two different groups ($s0-$s1, $e0-$e1)" >&2
            exit 1
        fi
        edges+=("$s0 $S $((s1 - S))" "$e0 $e0 $((E - e0))")
        copied+=("$s1-$e0")
        kept+=("$s0 $S $((E - S))")
        edge_frames=$((edge_frames + s1 - S + E - e0))
        kept_frames=$((kept_frames + E - S))
    done
}

# Writes count frames from first on as raw 4:2:0 video: seeks to the group's key frame (half a frame
# early, so the accurate seek lands on it) and drops the frames before first.
frames_of() { # group_start first count
    local seek
    seek=$(awk "BEGIN{printf \"%.3f\", $1 / $rate + $start_time - 0.5 / $rate}")
    ffmpeg -v error -nostdin -ss "$seek" -i "$source" -map 0:v:0 -vf "select=gte(n\,$(($2 - $1)))" \
        -frames:v "$3" -f rawvideo -pix_fmt yuv420p -
}
# Checks x264's report: every frame encoded, no error (x264 exits 0 on a frame it could not read).
check_encode() { # log count
    if ! grep -q "^encoded $2 frames" <<<"$1" || grep -q '\[error\]' <<<"$1"; then
        echo "x264 did not encode $2 frames:" >&2
        echo "$1" >&2
        exit 1
    fi
}
# x264 with the given settings on raw input.
encode_raw() { # output count settings...
    local log output=$1 count=$2
    shift 2
    log=$("$x264" "$@" --demuxer raw --input-csp i420 --input-res "$size" -o "$output" - 2>&1)
    check_encode "$log" "$count"
}
# x264 of the job's settings reading a frame-server script on the source, as the job's encodes do.
encode_script() { # output count selection
    local log script="${1%.*}.avs"
    printf 'LoadPlugin("%s")\nLWLibavVideoSource("%s", cache=false)\n%s\n' "$bin/libLSMASHSource.so" "$source" "$3" \
        >"$script"
    log=$(LD_LIBRARY_PATH="$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$x264" "${x264_settings[@]}" --demuxer avs \
        -o "$1" "$script" 2>&1)
    check_encode "$log" "$2"
}

# Clipwright's job on the row's cuts, checked: job_t0, job_t1, job_time, job_cpu. With "rss", under GNU time,
# whose maximum resident set is that of the job's largest process (clipwright or a tool it waited for).
run_job() { # [rss]
    local wrap=() status=0 t0 t1 cpu0 cpu1 cut written
    [ "${1:-}" = rss ] && wrap=(/usr/bin/time -f %M -o "$out/job.rss")
    rm -rf "$out/job" "$out/job.mkv"
    mkdir -p "$out/job"
    cut_args=()
    for cut in "${cuts[@]}"; do cut_args+=(--cut "$cut"); done
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    "${wrap[@]}" "$bin/clipwright" "${cut_args[@]}" --output "$out/job.mkv" --temp "$out/job" --report "$out/job.json" \
        "$source" 2>"$out/job.err" | stamp >"$out/job.log" || status=$?
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    if (( status != 0 )); then
        echo "the job failed ($status):" >&2
        tail -n 20 "$out/job.log" "$out/job.err" >&2
        exit 1
    fi
    # A job that lost or added frames would be timed for nothing.
    written=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out/job.mkv")
    (( written == kept_frames )) || { echo "the job wrote $written frames instead of $kept_frames" >&2; exit 1; }
    job_t0=$t0 job_t1=$t1 job_time=$(calc "$t1 - $t0") job_cpu=$(calc "$cpu1 - $cpu0")
    # What the job re-encoded, as its check counted the output's frames.
    reencoded=$(sed -n 's/.*"reencoded_frames": *\([0-9]*\).*/\1/p' "$out/job.json")
    [ -n "$reencoded" ] || { echo "no re-encoded frame count in $out/job.json" >&2; exit 1; }
}

# The job's x264 call, without its input and output: program, then the settings up to "--demuxer avs".
# The job runs two encodes side by side on one thread each; the references run one encode at a time,
# so they leave x264 its own threads.
read_job_settings() {
    local call words i
    call=$(grep -m1 'x264 call: ' "$out/job.log" | sed 's/.*x264 call: //') || true
    [ -n "$call" ] || { echo "no x264 call in the job's log" >&2; exit 1; }
    read -r -a words <<<"$call"
    x264="${words[0]//\"/}"
    x264_settings=()
    for ((i = 1; i < ${#words[@]}; i++)); do
        case "${words[i]}" in
        --demuxer | --threads) i=$((i + 1)) ;;
        -o) break ;;
        *) x264_settings+=("${words[i]}") ;;
        esac
    done
}

# Both references read their frames in two ways and count the faster one: ffmpeg (seek to the key
# frame, raw video through a pipe) and our frame server (a script on the whole source with Trim).
faster() { awk "BEGIN{exit !($1 <= $2)}"; }

# The edges' own encodes with the job's settings, into $out/ref_a: a_ffmpeg, a_server and the faster,
# a_edges (wall and cpu seconds).
encode_edges() {
    local n edge g first count t0 t1 cpu0 cpu1
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    n=0
    for edge in "${edges[@]}"; do
        read -r g first count <<<"$edge"
        n=$((n + 1))
        frames_of "$g" "$first" "$count" | encode_raw "$out/ref_a/edge_$n.264" "$count" "${x264_settings[@]}"
    done
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    a_ffmpeg=$(calc "$t1 - $t0") a_ffmpeg_cpu=$(calc "$cpu1 - $cpu0")
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    n=0
    for edge in "${edges[@]}"; do
        read -r g first count <<<"$edge"
        n=$((n + 1))
        encode_script "$out/ref_a/edge_server_$n.264" "$count" "Trim($first,length=$count)"
    done
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    a_server=$(calc "$t1 - $t0") a_server_cpu=$(calc "$cpu1 - $cpu0")
    if faster "$a_server" "$a_ffmpeg"; then a_edges=$a_server a_edges_cpu=$a_server_cpu; else a_edges=$a_ffmpeg a_edges_cpu=$a_ffmpeg_cpu; fi
}

# All kept frames, the cuts one after another, from ffmpeg into one x264 encode of the given settings.
encode_kept() { # output settings...
    local output=$1 cut g first count
    shift
    for cut in "${kept[@]}"; do
        read -r g first count <<<"$cut"
        frames_of "$g" "$first" "$count"
    done | encode_raw "$output" "$kept_frames" "$@"
}

# Where the job's time goes: from each information line to the next, summed by the step that the
# last call line (or marker line) before it started. Leaves the output check's seconds in check_time.
print_job_stages() {
    echo "job stages (wall seconds):"
    awk -v t0="$job_t0" -v t1="$job_t1" '
        function add(name, seconds) { if (!(name in spent)) names[++n] = name; spent[name] += seconds }
        {
            t = $1; line = $0; sub(/^[0-9.]+ /, "", line)
            if (NR == 1) add("start-up, to the first line", t - t0); else add(stage, t - last)
            if (line ~ /^MkvInfo.* call: /) stage = "mkvinfo analysis"
            else if (line ~ /^MediaInfo call: /) stage = "mediainfo analysis"
            else if (line ~ /^AVSViewer, current input/) stage = "viewer opens the source"
            else if (line ~ /^collecting cut list/) stage = "cut planning"
            else if (line ~ /^Video split call: /) stage = "mkvmerge video split"
            else if (line ~ /^mkvSplit finished/) stage = "raw streams of the pieces"
            else if (line ~ /^Reading the parameter sets/) stage = "H.264 stream reading"
            else if (line ~ /^ x264 call: /) stage = "x264 edge encodes"
            else if (line ~ /^MKVmerge call: /) stage = "mkvmerge final mux"
            else if (line ~ /^Checking the output against the source/) stage = "output check"
            else if (line ~ /^ moved the finished file/) stage = "delivery and clean-up"
            # The audio is cut beside the video: its lines count for the video stage they fall in, and
            # its own span is shown apart.
            if (line ~ /^Audio copy call: / && !audio_start) audio_start = t
            if (line ~ /^mkvAudioCut finished/) audio_end = t
            last = t
        }
        END {
            add(stage " and exit", t1 - last)
            for (i = 1; i <= n; i++) printf "  %-34s %8.2f\n", names[i], spent[names[i]]
            if (audio_start && audio_end) printf "  %-34s %8.2f\n", "(beside them: mkvmerge audio cut)", audio_end - audio_start
            printf "%.3f\n", spent["output check"] > check_file
        }' check_file="$out/check_seconds.txt" "$out/job.log"
    check_time=$(cat "$out/check_seconds.txt")
}

verdict() { if awk "BEGIN{exit !($1)}"; then echo met; else echo "NOT met"; fi; }

ten_minute_row() {
    size=1280x720 rate=25 frames=15000 gop=250
    # Four cuts spread over the 10 minutes; every edge lies inside a group, so each cut re-encodes a
    # partial group at both ends.
    cuts=(1100-3630 4870-7320 8460-10590 12130-14480)
    out=$work
    source="$out/source.mkv"
    make_source "$size, $rate fps, $frames frames, GOP $gop, 3 B-frames, AAC" -preset veryfast
    read_keys
    plan_cuts

    echo "cuts: ${cuts[*]} ($kept_frames frames kept, $edge_frames of them in partial groups)"

    run_job
    # The same job unchecked: what the check costs in all, also the part done while the job goes on.
    local t0 t1 cpu0 cpu1
    rm -rf "$out/job_unchecked" "$out/job_unchecked.mkv"
    mkdir -p "$out/job_unchecked"
    t0=$EPOCHREALTIME
    "$bin/clipwright" --no-verify "${cut_args[@]}" --output "$out/job_unchecked.mkv" --temp "$out/job_unchecked" \
        "$source" >/dev/null 2>&1 || { echo "the unchecked job failed" >&2; exit 1; }
    t1=$EPOCHREALTIME
    unchecked_time=$(calc "$t1 - $t0")
    ahead_seconds=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["checked_ahead"]["seconds"])' "$out/job.json")
    read_job_settings

    # Reference (a): the key-frame-aligned parts (video and audio) in one file, plus the edge encodes.
    rm -rf "$out/ref_a" "$out/ref_b"
    mkdir -p "$out/ref_a" "$out/ref_b"
    parts=$(printf ',+%s' "${copied[@]}")
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    mkvmerge -q -o "$out/ref_a/copied.mkv" --split "parts-frames:${parts:2}" "$source"
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    a_copy=$(calc "$t1 - $t0") a_copy_cpu=$(calc "$cpu1 - $cpu0")
    encode_edges
    a_time=$(calc "$a_copy + $a_edges") a_cpu=$(calc "$a_copy_cpu + $a_edges_cpu")

    # Reference (b): every kept frame, the four cuts one after another, in one x264 encode.
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    encode_kept "$out/ref_b/all.264" "${x264_settings[@]}"
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    b_ffmpeg=$(calc "$t1 - $t0") b_ffmpeg_cpu=$(calc "$cpu1 - $cpu0")
    local selection="" cut g first count
    for cut in "${kept[@]}"; do
        read -r g first count <<<"$cut"
        selection+="+Trim($first,length=$count)"
    done
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    encode_script "$out/ref_b/all_server.264" "$kept_frames" "${selection:1}"
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    b_server=$(calc "$t1 - $t0") b_server_cpu=$(calc "$cpu1 - $cpu0")
    if faster "$b_server" "$b_ffmpeg"; then b_time=$b_server b_cpu=$b_server_cpu; else b_time=$b_ffmpeg b_cpu=$b_ffmpeg_cpu; fi

    echo
    print_job_stages

    echo
    printf '%-56s %9s %9s\n' "" wall_s cpu_s
    printf '%-56s %9s %9s\n' "job: clipwright, four cuts" "$job_time" "$job_cpu"
    printf '%-56s %9s\n' "    the same job with --no-verify" "$unchecked_time"
    printf '%-56s %9s %9s\n' "(a) mkvmerge key-frame cut + x264 edge encodes" "$a_time" "$a_cpu"
    printf '%-56s %9s %9s\n' "    mkvmerge parts-frames (video and audio)" "$a_copy" "$a_copy_cpu"
    printf '%-56s %9s %9s\n' "    x264 of $edge_frames edge frames in ${#edges[@]} runs, from ffmpeg" "$a_ffmpeg" "$a_ffmpeg_cpu"
    printf '%-56s %9s %9s\n' "    x264 of $edge_frames edge frames in ${#edges[@]} runs, from the server" "$a_server" "$a_server_cpu"
    printf '%-56s %9s %9s\n' "(b) x264 of all $kept_frames kept frames" "$b_time" "$b_cpu"
    printf '%-56s %9s %9s\n' "    from ffmpeg" "$b_ffmpeg" "$b_ffmpeg_cpu"
    printf '%-56s %9s %9s\n' "    from the frame server" "$b_server" "$b_server_cpu"
    echo "(each reference counts the faster of its two ways of reading the frames)"
    echo
    local r_a r_b
    r_a=$(calc "$job_time / $a_time") r_b=$(calc "$b_time / $job_time")
    echo "job / (a) = $r_a   goal <= 1.5 (the pipeline adds little to the unavoidable work): $(verdict "$r_a <= 1.5")"
    echo "(b) / job = $r_b   goal >= 5 (a smart cut is far faster than re-encoding): $(verdict "$r_b >= 5")"
    echo "the floor's own: (b) / (a) = $(calc "$b_time / $a_time")"
    echo "re-encoded frames = $reencoded of $kept_frames kept ($edge_frames in partial groups)   goal <= $((edge_frames * 60 / 100)) (60%): $(verdict "$reencoded * 100 <= $edge_frames * 60")"
    echo "job / (a) = $r_a   goal <= 0.7 (copying the decodable heads of end groups beats the floor): $(verdict "$r_a <= 0.7")"
    echo "(b) / job = $r_b   goal >= 8: $(verdict "$r_b >= 8")"
    echo "output check / job = $(calc "100 * $check_time / $job_time")%   goal <= 10% (the job checks its own output cheaply): $(verdict "$check_time <= 0.1 * $job_time")"
    echo "    the check in all: (job - job with --no-verify) / job = $(calc "100 * ($job_time - $unchecked_time) / $job_time")%; its pieces decoded while the job went on took $ahead_seconds s of their own"
    echo "cpu: job / (a) = $(calc "$job_cpu / $a_cpu"), (b) / job = $(calc "$b_cpu / $job_cpu"), (b) / (a) = $(calc "$b_cpu / $a_cpu")"
    echo "x264 settings (the job's): ${x264_settings[*]}"
    echo "source: $size, $rate fps, $frames frames, GOP $gop, 3 B-frames, AAC; job log: $out/job.log"
}

long_row() {
    size=640x360 rate=25 frames=90000 gop=250
    # Four cuts keeping about 84 % of the hour; every edge lies inside a group.
    cuts=(1130-20630 22370-41880 43610-62090 64120-82090)
    out=$work/long
    source="$out/source.mkv"
    mkdir -p "$out"
    # superfast at an average 1500 kbit/s: a recording's bit rate for 360p (a plain test pattern at a
    # constant quality would be a tenth of it), made in minutes rather than the better part of an hour.
    make_source "$size, $rate fps, $frames frames (1 hour), GOP $gop, 3 B-frames, 1500 kbit/s, AAC" \
        -preset superfast -b:v 1500k
    read_keys
    plan_cuts
    local source_mb t0 t1 cpu0 cpu1
    source_mb=$(( $(stat -c %s "$source") / 1000000 ))

    echo "cuts: ${cuts[*]} ($kept_frames frames kept, $edge_frames of them in partial groups)"
    # Every step reads the source from memory, as the first would not.
    cat "$source" >/dev/null

    run_job rss
    local rss_mb
    rss_mb=$(( $(tail -n 1 "$out/job.rss") / 1024 ))
    read_job_settings

    # One remux of the whole source: the cost of a single pass over it.
    rm -f "$out/copy.mkv"
    cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
    mkvmerge -q -o "$out/copy.mkv" "$source"
    t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
    rm -f "$out/copy.mkv"
    remux_time=$(calc "$t1 - $t0") remux_cpu=$(calc "$cpu1 - $cpu0")

    # The edges' floor, as in (a).
    rm -rf "$out/ref_a" "$out/ref_full"
    mkdir -p "$out/ref_a" "$out/ref_full"
    encode_edges
    floor_time=$(calc "$remux_time + $a_edges") floor_cpu=$(calc "$remux_cpu + $a_edges_cpu")

    # What a user without a smart cut does: x264 at its default preset over every kept frame.
    if (( full_encode )); then
        cpu_now; cpu0=$cpu t0=$EPOCHREALTIME
        encode_kept "$out/ref_full/all.264" --preset medium --fps "$rate"
        t1=$EPOCHREALTIME; cpu_now; cpu1=$cpu
        full_time=$(calc "$t1 - $t0") full_cpu=$(calc "$cpu1 - $cpu0")
        rm -f "$out/ref_full/all.264"
    fi

    echo
    print_job_stages

    echo
    printf '%-56s %9s %9s\n' "" wall_s cpu_s
    printf '%-56s %9s %9s\n' "job: clipwright, four cuts, checked" "$job_time" "$job_cpu"
    printf '%-56s %9s %9s\n' "remux + edges: the floor of the job" "$floor_time" "$floor_cpu"
    printf '%-56s %9s %9s\n' "    mkvmerge -o copy.mkv source.mkv (one remux)" "$remux_time" "$remux_cpu"
    printf '%-56s %9s %9s\n' "    x264 of $edge_frames edge frames in ${#edges[@]} runs, the faster way" "$a_edges" "$a_edges_cpu"
    printf '%-56s %9s %9s\n' "        from ffmpeg" "$a_ffmpeg" "$a_ffmpeg_cpu"
    printf '%-56s %9s %9s\n' "        from the server" "$a_server" "$a_server_cpu"
    if (( full_encode )); then
        printf '%-56s %9s %9s\n' "x264 --preset medium of all $kept_frames kept frames" "$full_time" "$full_cpu"
    else
        printf '%-56s %9s\n' "x264 --preset medium of all $kept_frames kept frames" "skipped (--no-full-encode)"
    fi
    echo
    local r_floor
    r_floor=$(calc "$job_time / $floor_time")
    echo "job / (remux + edges) = $r_floor   goal <= 2 (an hour costs little more than a remux): $(verdict "$r_floor <= 2")"
    if (( full_encode )); then
        local r_full
        r_full=$(calc "$full_time / $job_time")
        echo "full re-encode / job = $r_full   goal >= 30: $(verdict "$r_full >= 30")"
    else
        echo "full re-encode / job: not measured (--no-full-encode)"
    fi
    echo "peak memory = $rss_mb MiB (the largest resident set of the job's processes: clipwright or a tool it ran)"
    echo "re-encoded frames = $reencoded of $kept_frames kept ($edge_frames in partial groups)"
    echo "cpu: job / (remux + edges) = $(calc "$job_cpu / $floor_cpu")$( ((full_encode)) && echo ", full re-encode / job = $(calc "$full_cpu / $job_cpu")")"
    echo "x264 settings (the job's): ${x264_settings[*]}"
    echo "source: $size, $rate fps, $frames frames (1 hour), GOP $gop, 3 B-frames, AAC, $source_mb MB; job log: $out/job.log"
}

first=1
for row in $rows; do
    (( first )) || { echo; echo "----"; echo; }
    first=0
    case "$row" in
    10min) ten_minute_row ;;
    long)
        echo "long row: a 1-hour source"
        long_row ;;
    esac
done
