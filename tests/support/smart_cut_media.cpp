/*
 * Builds a reference output the way a smart cut would: each piece is either copied from the source
 * by mkvmerge's frame split or decoded by ffmpeg and re-encoded by x264, each becomes a raw H.264
 * stream, and mkvmerge appends them into one Matroska file. The source's audio is split by the
 * times of the kept frame runs and the subtitles are cut cue by cue over the same runs. Last, the
 * video track's flags and tags are copied over from the source. garbleFrame damages one packet of
 * a finished file.
 */
#include "smart_cut_media.h"

#include "test_media.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace SmartCutMedia {

namespace {

// An edge: the listed source frames, decoded by ffmpeg, written as y4m and encoded by x264.
bool encodeEdge(const QString &source, const QList<int> &frames, const QString &path, const QString &folder,
                const Options &options)
{
    const QString &fps = options.fps;
    QByteArray probe;
    if (!TestMedia::run(QStringLiteral("ffprobe"),
                        {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                         "-of", "csv=p=0", source},
                        &probe))
        return false;
    // ffprobe prints "width,height"; any other shape, or an empty frame list, fails the edge.
    const QList<QByteArray> size = probe.trimmed().split(',');
    if (size.size() != 2 || frames.isEmpty())
        return false;
    const int first = *std::min_element(frames.cbegin(), frames.cend());
    const int last = *std::max_element(frames.cbegin(), frames.cend());
    QByteArray raw;
    // between() is inclusive, so the decode spans first..last, and passthrough keeps each selected
    // frame without duplicating or dropping any.
    if (!TestMedia::run(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-i", source, "-map", "0:v:0", "-vf",
                         QStringLiteral("select=between(n\\,%1\\,%2)").arg(first).arg(last), "-fps_mode",
                         "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"},
                        &raw))
        return false;
    // Bytes of one yuv420p frame are a full luma plane plus two quarter planes, e.g. 160x120 gives
    // 19200 + 2 x 4800 = 28800; the output must hold exactly last - first + 1 frames.
    const int frameBytes = size.at(0).toInt() * size.at(1).toInt() * 3 / 2;
    if (frameBytes <= 0 || raw.size() != frameBytes * (last - first + 1))
        return false;

    const QString y4m =
        folder + QStringLiteral("/") + QFileInfo(path).completeBaseName() + QStringLiteral(".y4m");
    QFile file(y4m);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The y4m header carries the probed picture size and fps:1 as the frame rate; the other tags
    // are fixed.
    file.write("YUV4MPEG2 W" + size.at(0) + " H" + size.at(1) + " F" + fps.toLatin1() +
               ":1 Ip A1:1 C420jpeg\n");
    // Frames are written in the listed order, each found at its offset from first, so repeats and
    // reordering need no second decode: frames {12, 10, 10} decode 10..12 and write the frames at
    // offsets 2, 0, 0.
    for (const int frame : frames) {
        file.write("FRAME\n");
        file.write(raw.constData() + qint64(frame - first) * frameBytes, frameBytes);
    }
    file.close();
    // Only the rate control differs between lossless and normal edges; preset and the other
    // options are shared.
    const QStringList rate = options.losslessEdges ? QStringList{"--qp", "0"} : QStringList{"--crf", "19"};
    return TestMedia::run(QStringLiteral("x264"), QStringList{"--quiet", "--demuxer", "y4m", "--stitchable"}
                                                      << rate << "--preset"
                                                      << "veryfast"
                                                      << "-o" << path << y4m);
}

// A copied piece: source frames [first, end) split out by mkvmerge and extracted as a raw stream.
bool copyFrames(const QString &source, int first, int end, const QString &path, const QString &folder)
{
    // The split piece is kept in folder under path's base name, then its track 0 is extracted to
    // path as a raw stream.
    const QString piece =
        folder + QStringLiteral("/") + QFileInfo(path).completeBaseName() + QStringLiteral(".mkv");
    return TestMedia::run(QStringLiteral("mkvmerge"),
                          {"-q", "-o", piece, "-A", "-S", "--split",
                           QStringLiteral("parts-frames:%1-%2").arg(first).arg(end), source}) &&
           TestMedia::run(QStringLiteral("mkvextract"), {"-q", "tracks", piece, "0:" + path});
}

// mkvmerge times the last frames of an appended raw stream in decode order unless it ends its
// sequence.
bool endSequence(const QString &path)
{
    QFile file(path);
    // The five bytes go to the file's end, after its last frame; the write must take all five.
    return file.open(QIODevice::Append) && file.write(QByteArray("\x00\x00\x00\x01\x0a", 5)) == 5;
}

QString clock(qint64 ms)
{
    // Milliseconds as hh:mm:ss.mmm for mkvmerge's split parts, e.g. 3723004 gives 01:02:03.004.
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

QList<int> frameRange(int first, int last)
{
    // Empty when first is greater than last; frameRange(3, 5) gives 3, 4, 5.
    QList<int> frames;
    for (int i = first; i <= last; ++i)
        frames << i;
    return frames;
}

namespace {

// The raw streams lose the video track's flags and tags; the job carries them, so does this output.
bool copyVideoIdentity(const QString &source, const QString &output, const QString &folder)
{
    QByteArray json;
    if (!TestMedia::run(QStringLiteral("mkvmerge"), {"-J", source}, &json))
        return false;
    QJsonObject video;
    // Only the first video track's properties are kept; the isEmpty check skips later video
    // tracks.
    for (const QJsonValue &track : QJsonDocument::fromJson(json).object().value("tracks").toArray()) {
        if (video.isEmpty() && track.toObject().value("type").toString() == QLatin1String("video"))
            video = track.toObject().value("properties").toObject();
    }
    QStringList edit{output,
                     "--edit",
                     "track:v1",
                     "--set",
                     QStringLiteral("flag-default=%1").arg(video.value("default_track").toBool() ? 1 : 0),
                     "--set",
                     QStringLiteral("flag-forced=%1").arg(video.value("forced_track").toBool() ? 1 : 0)};
    // The video's UID as mkvinfo prints it (JSON numbers lose its last digits).
    QByteArray listing;
    // mkvinfo's exit status is ignored: an empty listing leaves videoUid empty, and then no tags
    // are copied.
    TestMedia::run(QStringLiteral("mkvinfo"), {source}, &listing);
    QString uid;
    QString videoUid;
    // Each "Track UID" line is remembered, and the first "Track type: video" line takes the UID
    // seen last before it, which relies on the UID line coming before the type line within a
    // track.
    for (const QString &line : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("+ Track UID: ")))
            uid = line.section(QLatin1String("Track UID: "), 1).trimmed();
        else if (line.contains(QLatin1String("+ Track type: video")) && videoUid.isEmpty())
            videoUid = uid;
    }
    QByteArray xml;
    TestMedia::run(QStringLiteral("mkvextract"), {source, "tags"}, &xml);
    const QString target = QStringLiteral("<TrackUID>%1</TrackUID>").arg(videoUid);
    QString kept;
    static const QRegularExpression tag(QStringLiteral("<Tag>.*?</Tag>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    // The lazy match takes each Tag element on its own; only blocks naming the video's UID are
    // kept, with their TrackUID element removed so that --tags attaches them to the output's first
    // video track.
    for (auto it = tag.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
        const QString block = it.next().captured(0);
        if (!videoUid.isEmpty() && block.contains(target))
            kept += QString(block).remove(target);
    }
    if (!kept.isEmpty()) {
        const QString tagsFile = folder + QStringLiteral("/video_tags.xml");
        QFile file(tagsFile);
        const QByteArray text = ("<?xml version=\"1.0\"?>\n<Tags>" + kept + "</Tags>\n").toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
        file.close();
        edit << "--tags" << QStringLiteral("track:v1:") + tagsFile;
    }
    // The two flags are set in every case; tags only when some were kept.
    return TestMedia::run(QStringLiteral("mkvpropedit"), edit);
}

} // namespace

bool make(const QString &source, const QList<Piece> &pieces, const QString &output, const QString &folder,
          const Options &options)
{
    QStringList streams;
    QList<QPair<int, int>> runs; // source frames kept, as [first, end) runs
    for (int i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces.at(i);
        // An empty piece fails the whole output before any file is written for it.
        if (piece.frames.isEmpty())
            return false;
        const QString raw = folder + QStringLiteral("/piece%1.264").arg(i);
        const bool made =
            piece.reencode ? encodeEdge(source, piece.frames, raw, folder, options)
                           : copyFrames(source, piece.frames.first(), piece.frames.last() + 1, raw, folder);
        // Every piece but the last gets its sequence ended before the streams are appended.
        if (!made || (i + 1 < pieces.size() && !endSequence(raw)))
            return false;
        streams << raw;
        // A frame equal to the last run's end extends it, a frame past the end opens a new run,
        // and a frame below the end (a repeat or a step back) changes nothing. E.g. pieces 0..9
        // and edge {10, 11, 11, 30} give runs [0, 12) and [30, 31).
        for (const int frame : piece.frames) {
            if (!runs.isEmpty() && runs.last().second == frame)
                runs.last().second = frame + 1;
            else if (runs.isEmpty() || frame >= runs.last().second)
                runs << qMakePair(frame, frame + 1);
        }
    }

    // The parentheses make mkvmerge read the raw streams as one input, one after another, and the
    // default duration of fps frames per second gives the frames their times.
    QStringList args{"-q",
                     "-o",
                     output,
                     "--default-duration",
                     "0:" + options.fps + "p",
                     "--fix-bitstream-timing-information",
                     "0:1",
                     "("};
    args << streams << ")";
    if (options.audioAndSubtitles) {
        const int fps = options.fps.toInt();
        // The kept times are the frames' own: the source's video may start after 0 (B-frame delay).
        QByteArray start;
        if (!TestMedia::run(QStringLiteral("ffprobe"),
                            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time",
                             "-of", "csv=p=0", source},
                            &start))
            return false;
        const int startMs = qRound(start.trimmed().toDouble() * 1000);
        // Frame to milliseconds by integer division, shifted by the video's start except for frame
        // 0: at 25 fps and startMs 80, frame 50 gives 2000 + 80 = 2080 and frame 0 gives 0.
        const auto at = [fps, startMs](int frame) { return frame == 0 ? 0 : frame * 1000 / fps + startMs; };
        QStringList parts;
        // Each run becomes a start-end range; a leading + on all but the first asks mkvmerge to
        // append that range to the previous one, so the kept time lands in one file.
        for (const QPair<int, int> &run : qAsConst(runs))
            parts << (parts.isEmpty() ? QString() : QStringLiteral("+")) + clock(at(run.first)) +
                         QLatin1Char('-') + clock(at(run.second));
        const QString others = folder + QStringLiteral("/others.mkv");
        // -D leaves the video out, so others.mkv holds only the source's other tracks over the
        // kept time.
        if (!TestMedia::run(QStringLiteral("mkvmerge"), {"-q", "-o", others, "-D", "--split",
                                                         "parts:" + parts.join(QLatin1Char(',')), source}))
            return false;
        if (options.audioSyncMs != 0)
            args << "--sync" << QStringLiteral("0:%1").arg(options.audioSyncMs);
        // mkvmerge's split times the subtitles by the first packet it keeps: they are cut here, each
        // cue clipped to the kept runs and shifted by the time removed before it (SRT tracks).
        args << "-S" << others;
        const QList<TestMedia::SubtitleTrackInfo> tracks =
            options.subtitles ? TestMedia::subtitleTracks(source) : QList<TestMedia::SubtitleTrackInfo>();
        for (int t = 0; t < tracks.size(); ++t) {
            QList<TestMedia::SubtitleCue> cut;
            for (const TestMedia::SubtitleCue &cue : TestMedia::subtitleCues(source, t)) {
                double begin = -1;
                double end = -1;
                double output = 0;
                // For each run the cue's overlap is mapped into output time, where output is the
                // length of all earlier runs; begin comes from the first overlapping run and end
                // from the last. With runs 0-2 s and 4-6 s, a cue at 1.5-4.5 s becomes 1.5 s to
                // 4.5 - 4 + 2 = 2.5 s.
                for (const QPair<int, int> &run : qAsConst(runs)) {
                    const double from = at(run.first) / 1000.0;
                    const double to = at(run.second) / 1000.0;
                    if (qMin(cue.end, to) > qMax(cue.start, from)) {
                        if (begin < 0)
                            begin = qMax(cue.start, from) - from + output;
                        end = qMin(cue.end, to) - from + output;
                    }
                    output += to - from;
                }
                // A cue overlapping no run keeps begin at -1 and is dropped.
                if (begin >= 0)
                    cut << TestMedia::SubtitleCue{begin, end, cue.text};
            }
            const QString srt = folder + QStringLiteral("/subtitles%1.srt").arg(t);
            if (!TestMedia::writeSubtitleFile(srt, cut))
                return false;
            const TestMedia::SubtitleTrackInfo &track = tracks.at(t);
            args << "--language"
                 << "0:" + track.languageIetf;
            if (!track.name.isEmpty())
                args << "--track-name"
                     << "0:" + track.name;
            // Each option names track 0 and applies to the SRT file that follows it.
            args << "--default-track-flag" << (track.isDefault ? "0:yes" : "0:no") << "--forced-display-flag"
                 << (track.forced ? "0:yes" : "0:no") << srt;
        }
    }
    // mkvmerge exits 1 for warnings; the file is written all the same.
    QByteArray out;
    TestMedia::run(QStringLiteral("mkvmerge"), args, &out);
    // Success rests on the output file being non-empty and the identity copy working, not on
    // mkvmerge's exit code.
    return QFileInfo(output).size() > 0 && copyVideoIdentity(source, output, folder);
}

bool garbleFrame(const QString &path, int displayFrame, int count)
{
    QByteArray out;
    if (!TestMedia::run(QStringLiteral("ffprobe"),
                        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,pos,size",
                         "-of", "csv=p=0", path},
                        &out))
        return false;
    struct Packet
    {
        qint64 pts, pos, size;
    };
    QList<Packet> packets;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // The first field is taken as pts, the third as position and the second as size.
        if (fields.size() == 3)
            packets << Packet{fields.at(0).toLongLong(), fields.at(2).toLongLong(),
                              fields.at(1).toLongLong()};
    }
    // Sorting by pts turns the packet index into the display frame index.
    std::sort(packets.begin(), packets.end(), [](const Packet &a, const Packet &b) { return a.pts < b.pts; });
    if (displayFrame < 0 || displayFrame >= packets.size())
        return false;
    const Packet packet = packets.at(displayFrame);
    // A packet must exceed count by at least 16 bytes; writing starts at its middle, e.g. position
    // 1000, size 400 and count 64 overwrite bytes 1200 to 1263.
    if (packet.size < count + 16)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray pattern(count, '\0');
    // The pattern depends only on the byte index, so each call writes the same bytes.
    for (int i = 0; i < count; ++i)
        pattern[i] = char(0x5a ^ (i * 37));
    file.seek(packet.pos + packet.size / 2);
    return file.write(pattern) == count;
}

} // namespace SmartCutMedia
