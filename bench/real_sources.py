#!/usr/bin/env python3
"""Cuts sources shaped like what people cut (open GOP, all-intra, VFR, lossless audio, 10-bit, grain, ...)
with the command line and judges each output with ffmpeg alone, as a player would see it.

Per source kind it prints: the job's exit status, output frames, frames bit-identical to their source
frames, the others and their lowest PSNR, the re-encoded frames' bit rate against the source's over the same
frames, the largest timestamp error against the source's times shifted by the removed time, decoder errors,
and the audio's start and length against what the source's audio holds over the kept times.

Usage: bench/real_sources.py [BUILD_DIR [WORK_DIR]] [--only NAME,...]
"""
import json
import math
import os
import subprocess
import sys
import tempfile

W, H, RATE = 640, 360, 25


def run(args, check=True, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], result.returncode, result.stderr.decode()[-2000:]))
    return result


def x264_source(path, work, frames=200, params="keyint=50", pix_fmt="yuv420p", vf=None, crf=None,
                audio="aac", extra_merge=(), rate=RATE, profile=None, pattern="testsrc2", strip_sei=False):
    """ffmpeg's libx264 into Matroska, then through mkvmerge as users' files are."""
    raw = os.path.join(work, os.path.basename(path) + ".raw.mkv")
    args = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "%s=size=%dx%d:rate=%d" % (pattern, W, H, rate)]
    if audio:
        args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
    # A duration, not a frame count: the audio then lasts as long as the video.
    args += ["-t", "%g" % (frames / rate)]
    if vf:
        args += ["-vf", vf]
    args += ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", pix_fmt, "-x264-params", params]
    if profile:
        args += ["-profile:v", profile]
    if crf is not None:
        args += ["-crf", str(crf)]
    if audio:
        codec = {"aac": ["aac", "-b:a", "128k"], "flac": ["flac"], "pcm": ["pcm_s16le"],
                 "mp3": ["libmp3lame", "-b:a", "128k"]}[audio]
        args += ["-c:a"] + codec
    args += [raw]
    run(args)
    if strip_sei:
        # Without x264's settings SEI the edges get their settings from the parameter sets alone.
        plain = raw + ".plain.mkv"
        run(["ffmpeg", "-v", "error", "-y", "-i", raw, "-c", "copy", "-bsf:v", "filter_units=remove_types=6",
             plain])
        os.replace(plain, raw)
    run(["mkvmerge", "-q", "-o", path] + list(extra_merge) + [raw])
    os.remove(raw)


def vfr_source(path, work):
    """Frames 0-49 every 40 ms, then every 20 ms (a v2 timestamp file on a raw stream)."""
    raw = os.path.join(work, "vfr.264")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25" % (W, H),
         "-frames:v", "150", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "30", raw])
    times = os.path.join(work, "vfr_times.txt")
    with open(times, "w") as f:
        f.write("# timestamp format v2\n")
        t = 0
        for i in range(150):
            f.write("%d\n" % t)
            t += 40 if i < 50 else 20
    audio = os.path.join(work, "vfr_audio.mka")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
         "4", "-c:a", "aac", audio])
    run(["mkvmerge", "-q", "-o", path, "--timestamps", "0:" + times, raw, audio])


def ffmpeg_vfr_source(path, work):
    """24, 30 and 60 fps sections (frames picked from a 120 fps source), muxed by ffmpeg with variable rate."""
    pick = "if(lt(t,1.5),not(mod(n,5)),if(lt(t,3),not(mod(n,4)),not(mod(n,2))))"
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=120" % (W, H), "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000", "-t", "4.5", "-vf", "select='%s'" % pick, "-fps_mode", "vfr",
         "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-c:a", "aac", path])


def audio_first_source(path, work):
    video = os.path.join(work, "af.video.mkv")
    x264_source(video, work, audio=None)
    audio = os.path.join(work, "af_audio.mka")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
         "6", "-c:a", "aac", audio])
    run(["mkvmerge", "-q", "-o", path, "--language", "0:de", "--track-name", "0:Deutsch", "--default-track-flag",
         "0:no", audio, "--language", "0:fr", "--track-name", "0:Image", video])


KINDS = [
    # name, maker, cuts
    ("open-gop", lambda p, w: x264_source(p, w, params="open-gop=1:keyint=50:bframes=3"),
     ["10-40", "47-103", "120-190"]),
    ("all-intra", lambda p, w: x264_source(p, w, params="keyint=1"), ["10-40", "47-103", "150-200"]),
    ("short-groups", lambda p, w: x264_source(p, w, params="keyint=4:min-keyint=2:bframes=2"),
     ["10-41", "47-103"]),
    ("vfr-mkvmerge", vfr_source, ["20-70", "90-140"]),
    ("vfr-ffmpeg", ffmpeg_vfr_source, ["10-60", "80-150"]),
    ("flac", lambda p, w: x264_source(p, w, audio="flac"), ["10-120", "130-190"]),
    ("pcm", lambda p, w: x264_source(p, w, audio="pcm"), ["10-120", "130-190"]),
    ("mp3", lambda p, w: x264_source(p, w, audio="mp3"), ["0-60", "80-130"]),
    ("10-bit", lambda p, w: x264_source(p, w, pix_fmt="yuv420p10le", profile="high10"), ["10-120", "130-190"]),
    ("grain", lambda p, w: x264_source(p, w, vf="noise=alls=30:allf=t", crf=21), ["10-120", "130-190"]),
    ("clean", lambda p, w: x264_source(p, w), ["10-120", "130-190"]),
    ("grain20-crf18", lambda p, w: x264_source(p, w, vf="noise=alls=20:allf=t", crf=18), ["10-120", "130-190"]),
    ("grain20-crf21", lambda p, w: x264_source(p, w, vf="noise=alls=20:allf=t", crf=21), ["10-120", "130-190"]),
    ("grain20-crf26", lambda p, w: x264_source(p, w, vf="noise=alls=20:allf=t", crf=26), ["10-120", "130-190"]),
    ("grain30-crf18", lambda p, w: x264_source(p, w, vf="noise=alls=30:allf=t", crf=18), ["10-120", "130-190"]),
    ("grain30-crf26", lambda p, w: x264_source(p, w, vf="noise=alls=30:allf=t", crf=26), ["10-120", "130-190"]),
    ("mandelbrot", lambda p, w: x264_source(p, w, pattern="mandelbrot", crf=23), ["10-120", "130-190"]),
    ("no-sei", lambda p, w: x264_source(p, w, strip_sei=True), ["10-120", "130-190"]),
    ("crop-display", lambda p, w: x264_source(p, w, extra_merge=["--cropping", "0:0,4,0,4",
                                                                "--display-dimensions", "0:640x360"]),
     ["10-120", "130-190"]),
    ("bt709", lambda p, w: x264_source(p, w, params="keyint=50:colorprim=bt709:transfer=bt709:colormatrix=bt709"),
     ["10-120", "130-190"]),
    ("intra-refresh", lambda p, w: x264_source(p, w, params="intra-refresh=1:keyint=50"), ["10-120", "130-190"]),
    ("to-the-end", lambda p, w: x264_source(p, w, frames=100, params="keyint=25:min-keyint=25:scenecut=0"),
     ["60-100"]),
    ("track-order", audio_first_source, ["10-120", "130-190"]),
    ("pyramid-strict", lambda p, w: x264_source(p, w, params="keyint=50:bframes=3:b-pyramid=strict"),
     ["10-120", "130-190"]),
    ("slices-4", lambda p, w: x264_source(p, w, params="keyint=50:slices=4"), ["10-120", "130-190"]),
    ("4:2:2", lambda p, w: x264_source(p, w, pix_fmt="yuv422p", profile="high422"), ["10-120"]),
    ("4:4:4", lambda p, w: x264_source(p, w, pix_fmt="yuv444p", profile="high444"), ["10-120"]),
]


def frames_of(path):
    """Per video frame in display order: (time in s, md5). The md5s come decoded as a player does, in the
    order the decoder gives them out; the times are the packets' own (framemd5's are rounded to its time base)."""
    out = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
               "framemd5", "-"]).stdout.decode()
    md5s = [line.split(",")[5].strip() for line in out.splitlines() if line and not line.startswith("#")]
    times = [pts for pts, _ in packets_of(path)]
    return list(zip(times, md5s))


def packets_of(path):
    """(pts in s, size) of every video packet."""
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,size",
               "-of", "csv=p=0", path]).stdout.decode()
    packets = []
    for line in out.splitlines():
        pts, size = line.split(",")[:2]
        packets.append((float(pts), int(size)))
    return sorted(packets)


def stream_info(path, kind):
    out = run(["ffprobe", "-v", "error", "-select_streams", kind, "-show_entries",
               "stream=start_time,duration,codec_name,field_order,sample_aspect_ratio,color_primaries,"
               "color_transfer,color_space:stream_tags=DURATION", "-of", "json", path]).stdout
    streams = json.loads(out).get("streams", [])
    return streams[0] if streams else {}


def tracks_of(path):
    """Type, language, name and flags of every track, in the file's order."""
    data = json.loads(run(["mkvmerge", "-J", path]).stdout)
    tracks = []
    for track in data.get("tracks", []):
        p = track.get("properties", {})
        tracks.append("%s:%s:%s:%s%s" % (track["type"], p.get("language_ietf", p.get("language", "")),
                                         p.get("track_name", ""), "D" if p.get("default_track") else "",
                                         "F" if p.get("forced_track") else ""))
    return tracks


def seconds(text):
    if not text:
        return float("nan")
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def psnr_per_frame(output, source, kept):
    """PSNR (average of planes as ffmpeg's filter gives it) of every output frame against its source frame."""
    select = "+".join("between(n,%d,%d)" % (a, b - 1) for a, b in kept)
    graph = ("[1:v]select='%s',setpts=N[s];[0:v]setpts=N[o];[o][s]psnr=stats_file=-" % select)
    out = run(["ffmpeg", "-v", "error", "-i", output, "-i", source, "-filter_complex", graph, "-f", "null", "-"])
    values = []
    for line in out.stdout.decode().splitlines():
        for field in line.split():
            if field.startswith("psnr_avg:"):
                value = field.split(":")[1]
                values.append(math.inf if value == "inf" else float(value))
    return values


def judge(name, source, output, cuts):
    kept = [tuple(int(x) for x in c.split("-")) for c in cuts]
    src = frames_of(source)
    out = frames_of(output)
    wanted = [i for a, b in kept for i in range(a, b)]
    result = {"frames": len(out), "planned": len(wanted)}
    identical = [i for i, f in enumerate(out) if i < len(wanted) and f[1] == src[wanted[i]][1]]
    result["identical"] = len(identical)
    differ = [i for i in range(min(len(out), len(wanted))) if i not in set(identical)]
    result["reencoded"] = len(differ)
    if differ:
        psnr = psnr_per_frame(output, source, kept)
        result["lowest_psnr"] = round(min(psnr[i] for i in differ if i < len(psnr)), 2)
    # Expected times: each kept range continues where the previous one ended; the first keeps its time.
    expected = []
    position = src[kept[0][0]][0] - (src[0][0] if kept[0][0] == 0 else src[kept[0][0]][0])
    for a, b in kept:
        shift = src[a][0] - position
        for i in range(a, b):
            expected.append(src[i][0] - shift)
        end = src[b][0] if b < len(src) else src[-1][0] + (src[-1][0] - src[-2][0])
        position = end - shift
    base_out = out[0][0] if out else 0
    base_expected = expected[0]
    errors = [abs((out[i][0] - base_out) - (expected[i] - base_expected)) for i in range(min(len(out), len(expected)))]
    result["max_ts_error_ms"] = round(1000 * max(errors), 3) if errors else None
    result["video_start_ms"] = round(1000 * base_out, 1)
    # Bit rate of the frames that differ, against the source's same frames.
    if differ:
        opk = packets_of(output)
        spk = packets_of(source)
        out_bytes = sum(opk[i][1] for i in differ if i < len(opk))
        src_bytes = sum(spk[wanted[i]][1] for i in differ)
        result["edge_rate_vs_source"] = round(out_bytes / src_bytes, 2) if src_bytes else None
    errors = run(["ffmpeg", "-v", "error", "-i", output, "-f", "null", "-"], check=False).stderr.decode()
    # The null muxer's complaints about guessed decoding times of variable-rate B-frames are no decoding errors.
    result["decode_errors"] = len([e for e in errors.splitlines() if "non monotonically increasing dts" not in e])
    video = stream_info(output, "v:0")
    audio = stream_info(output, "a:0")
    if audio:
        # Against what the source's first audio track holds over the kept times: where the output's
        # starts against its video, and how long it lasts.
        src_first, src_end = audio_extent(source)
        out_first, out_end = audio_extent(output)
        starts = [src[a][0] for a, _ in kept]
        ends = [src[b][0] if b < len(src) else src[-1][0] + (src[-1][0] - src[-2][0]) for _, b in kept]
        # A cut from the first frame keeps the audio the source has before its video.
        expected_start = src_first - starts[0] if kept[0][0] == 0 else max(0.0, src_first - starts[0])
        if kept[0][0] == 0:
            starts[0] = min(starts[0], src_first)
        expected_length = sum(max(0.0, min(e, src_end) - max(a, src_first)) for a, e in zip(starts, ends))
        result["audio_start_error_ms"] = round(1000 * ((out_first - base_out) - expected_start), 1)
        result["audio_length_error_ms"] = round(1000 * ((out_end - out_first) - expected_length), 1)
    if tracks_of(output) != tracks_of(source):
        result["tracks"] = "%s -> %s" % (tracks_of(source), tracks_of(output))
    sv = stream_info(source, "v:0")
    for key in ("field_order", "sample_aspect_ratio", "color_primaries", "color_transfer", "color_space"):
        if video.get(key) != sv.get(key):
            result[key] = "%s -> %s" % (sv.get(key), video.get(key))
    if container_video(output) != container_video(source):
        result["container_video"] = "%s -> %s" % (container_video(source), container_video(output))
    return result


def audio_extent(path):
    """First audio packet's time and the end of the last one, in s."""
    out = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time",
               "-of", "csv=p=0", path]).stdout.decode()
    packets = sorted((float(p), float(d)) for p, d in (line.split(",")[:2] for line in out.splitlines() if line))
    return packets[0][0], packets[-1][0] + packets[-1][1]


def container_video(path):
    """The video track's cropping, display size and colour elements as mkvinfo lists them."""
    out = run(["mkvinfo", path]).stdout.decode()
    keys = ("Pixel crop", "Display width", "Display height", "Display unit", "Colour", "Range", "Primaries",
            "Transfer", "Matrix")
    lines = []
    pixels = {}
    for line in out.splitlines():
        text = line.strip("|+ ").strip()
        if text.startswith(keys):
            lines.append(text)
        for axis in ("width", "height"):
            if text.startswith("Pixel %s:" % axis):
                pixels[axis] = text.split(":")[1].strip()
        if text.startswith("Track type") and "video" not in text and (lines or pixels):
            break
    # Without display dimensions the pixel dimensions are displayed.
    for axis in ("width", "height"):
        if axis in pixels and not any(t.startswith("Display %s:" % axis) for t in lines):
            lines.append("Display %s: %s" % (axis, pixels[axis]))
    return sorted(lines)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--only")]
    only = None
    for a in sys.argv[1:]:
        if a.startswith("--only"):
            only = a.split("=", 1)[1].split(",")
    build = os.path.realpath(args[0] if args else "build")
    work = os.path.realpath(args[1]) if len(args) > 1 else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    program = os.path.join(build, "bin", "clipwright")
    for name, make, cuts in KINDS:
        if only and name not in only:
            continue
        stem = name.replace(":", "")
        source = os.path.join(work, stem + ".mkv")
        if not os.path.exists(source):
            make(source, work)
        output = os.path.join(work, stem + "-out.mkv")
        if os.path.exists(output):
            os.remove(output)
        report = os.path.join(work, stem + "-report.json")
        job = [program, "--report", report, "--output", output]
        for cut in cuts:
            job += ["--cut", cut]
        done = run(job + [source], check=False,
                   env=dict(os.environ, QT_QPA_PLATFORM="no-platform-for-the-command-line"))
        line = {"exit": done.returncode}
        if done.returncode == 0 and os.path.exists(output):
            line.update(judge(name, source, output, cuts))
        else:
            last = done.stderr.decode().strip().splitlines()
            line["said"] = last[-1] if last else ""
        print("%-15s %s" % (name, json.dumps(line)), flush=True)


if __name__ == "__main__":
    main()
