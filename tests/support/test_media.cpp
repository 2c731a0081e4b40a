/*
 * Wraps external tools for tests: run starts ffmpeg, ffprobe, x264 or the mkvmerge family and
 * collects their output, and the other functions build on it to make sources with chosen encoder
 * settings, to read back frame hashes, raw frames, key frames, durations, chapters and subtitle
 * tracks, and to write subtitle, VobSub and chapter files. Some parsing is done here directly:
 * SubRip and ASS text, and top-level MP4 boxes. runTestInIsolatedCopy reruns one test function
 * from a copy of the test binary, which then sees isIsolatedCopy() as true.
 */
#include "test_media.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TestMedia {

bool run(const QString &program, const QStringList &arguments, QByteArray *standardOutput,
         QByteArray *standardError, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return false;
    // Closing stdin lets a tool that reads it see the end of input instead of waiting.
    process.closeWriteChannel();
    // On a time-out the child is killed and nothing is captured.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Outputs are filled even when the tool fails, so callers can read what a non-zero exit
    // printed; the result is true only for a normal exit with code 0.
    if (standardOutput)
        *standardOutput = process.readAllStandardOutput();
    if (standardError)
        *standardError = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool makeSource(const QString &path, const SourceOptions &o)
{
    const QString size = QStringLiteral("%1x%2").arg(o.width).arg(o.height);
    // The lavfi input is pattern=size=WxH:rate=R, with videoFilter appended after a comma as a
    // further filter.
    QStringList args{QStringLiteral("-y"),
                     QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("%1=size=%2:rate=%3").arg(o.pattern, size, o.rate) +
                         (o.videoFilter.isEmpty() ? QString() : QLatin1Char(',') + o.videoFilter)};
    if (o.audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000");
    // A duration instead of "-frames:v" and "-shortest": both end the file before the audio
    // has caught up (a 10 s source got 9.26 s of audio). A quarter frame short of the end keeps
    // exactly the wanted frames.
    const QStringList rate = o.rate.split(QLatin1Char('/'));
    // rate may be a fraction: "30000/1001" gives 29.97 fps, "25" gives 25.
    const double fps = rate.size() == 2 ? rate.at(0).toDouble() / rate.at(1).toDouble() : o.rate.toDouble();
    // E.g. 250 frames at 25 fps give -t 9.990000.
    args << QStringLiteral("-t") << QString::number((o.frames - 0.25) / fps, 'f', 6) << QStringLiteral("-map")
         << QStringLiteral("0:v");
    if (o.audio)
        args << QStringLiteral("-map") << QStringLiteral("1:a") << QStringLiteral("-c:a")
             << QStringLiteral("aac");

    // GOP length and B-frames go both to ffmpeg's options and to the x264 parameters; scene cuts
    // are off unless sceneCut is set, and extraX264Params come last.
    QStringList params{QStringLiteral("keyint=%1").arg(o.gop), QStringLiteral("bframes=%1").arg(o.bframes)};
    if (!o.sceneCut)
        params << QStringLiteral("scenecut=0");
    if (o.openGop)
        params << QStringLiteral("open-gop=1");
    if (o.tff)
        params << QStringLiteral("tff=1");
    params << o.extraX264Params;
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt") << o.pixelFormat
         << QStringLiteral("-preset") << QStringLiteral("veryfast") << QStringLiteral("-g")
         << QString::number(o.gop) << QStringLiteral("-bf") << QString::number(o.bframes);
    // With tff the interlaced DCT and motion estimation flags are set as well.
    if (o.tff)
        args << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme");
    args << QStringLiteral("-x264-params") << params.join(QLatin1Char(':'));

    if (!o.remux)
        return run(QStringLiteral("ffmpeg"), args << path);

    // With remux, ffmpeg writes a temporary file beside path that mkvmerge then rewrites to path;
    // the temporary file is removed whether or not this worked.
    const QString raw = path + QStringLiteral(".ffmpeg.mkv");
    const bool made =
        run(QStringLiteral("ffmpeg"), args << raw) &&
        run(QStringLiteral("mkvmerge"), {QStringLiteral("-q"), QStringLiteral("-o"), path, raw});
    QFile::remove(raw);
    return made;
}

bool makeSizeChangingSource(const QString &path, const QString &folder)
{
    const QString joinedPath = folder + QStringLiteral("/joined.264");
    QFile joined(joinedPath);
    if (!joined.open(QIODevice::WriteOnly))
        return false;
    // Two 10-frame encodes at 160x120 and 176x144 are appended byte for byte into joined.264, so
    // the picture size changes at frame 10 of the muxed file.
    for (const QString &size : {QStringLiteral("160x120"), QStringLiteral("176x144")}) {
        const QString piece = folder + QStringLiteral("/") + size + QStringLiteral(".264");
        if (!run(QStringLiteral("ffmpeg"),
                 {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                  "10", "-c:v", "libx264", piece}))
            return false;
        QFile part(piece);
        // The whole piece must be written, or the source fails.
        if (!part.open(QIODevice::ReadOnly) || joined.write(part.readAll()) != part.size())
            return false;
    }
    joined.close();
    return run(QStringLiteral("mkvmerge"), {"-q", "-o", path, joinedPath});
}

QStringList frameMd5s(const QString &path, const QString &pixelFormat)
{
    QByteArray out;
    // A failing ffmpeg gives an empty list, which frameCount reports as 0 frames.
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
              QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
              QStringLiteral("passthrough"), QStringLiteral("-pix_fmt"), pixelFormat, QStringLiteral("-f"),
              QStringLiteral("framemd5"), QStringLiteral("-")},
             &out))
        return {};
    QStringList hashes;
    // Lines starting with # are ffmpeg's header; every other line ends with its frame's hash,
    // giving one hash per frame in the order ffmpeg outputs them.
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        hashes << QString::fromLatin1(fields.last().trimmed());
    }
    return hashes;
}

QList<QByteArray> rawFrames(const QString &path, const QString &pixelFormat)
{
    // framecrc gives each frame's size, which splits the raw stream without knowing the picture size.
    QByteArray sizes;
    // Its exit status is ignored: with no sizes, the later size check rejects any decoded data.
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
         QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
         QStringLiteral("-pix_fmt"), pixelFormat, QStringLiteral("-f"), QStringLiteral("framecrc"),
         QStringLiteral("-")},
        &sizes);
    QList<int> frameSizes;
    for (const QByteArray &line : sizes.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        // The fifth field of a framecrc line is the frame's size in bytes.
        if (fields.size() >= 5)
            frameSizes << fields.at(4).trimmed().toInt();
    }
    QByteArray data;
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
              QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
              QStringLiteral("passthrough"), QStringLiteral("-pix_fmt"), pixelFormat, QStringLiteral("-f"),
              QStringLiteral("rawvideo"), QStringLiteral("-")},
             &data))
        return {};
    QList<QByteArray> frames;
    int offset = 0;
    // The raw output is cut into frames of those sizes in order; a size that runs past the data
    // stops the cut.
    for (const int size : qAsConst(frameSizes)) {
        if (offset + size > data.size())
            break;
        frames << data.mid(offset, size);
        offset += size;
    }
    // A size that did not fit or bytes left over make the result empty, e.g. sizes 100 and 100
    // against 250 bytes of data.
    if (frames.size() != frameSizes.size() || offset != data.size())
        return {};
    return frames;
}

double psnr(const QByteArray &a, const QByteArray &b)
{
    // Different sizes or empty input give 0; identical bytes give infinity.
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        const int d = int(uchar(a.at(i))) - int(uchar(b.at(i)));
        sum += d * d;
    }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = sum / a.size();
    // Peak 255 over the mean squared difference per byte: four bytes with one differing by 4 give
    // mse 4 and 10 x log10(65025 / 4), about 42.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

QList<int> keyFrames(const QString &path)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("frame=key_frame"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
        &out);
    QList<int> keys;
    int index = 0;
    // ffprobe prints one line per frame, starting with 1 for a key frame; the index counts
    // non-empty lines, so it is the frame's position in ffprobe's frame order.
    for (const QByteArray &line : out.split('\n')) {
        const QByteArray value = line.trimmed();
        if (value.isEmpty())
            continue;
        if (value.startsWith('1'))
            keys << index;
        ++index;
    }
    return keys;
}

int frameCount(const QString &path)
{
    // Counts frames by their hashes; a failed decode counts 0.
    return frameMd5s(path).size();
}

double streamDuration(const QString &path, const QString &kind)
{
    QByteArray out;
    // kind is a stream type letter such as v or a; only the first stream of that type is read.
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         kind + QStringLiteral(":0"), QStringLiteral("-show_entries"),
         QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
         path},
        &out);
    // The span runs from the smallest pts to the largest pts plus duration: packets at 0 and 9.96
    // s lasting 0.04 s give 10 s; with no packets first stays above end and the result is 0.
    double first = 1e300;
    double end = 0;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 2)
            continue;
        const double pts = fields.at(0).toDouble();
        const double duration = fields.at(1).toDouble();
        first = qMin(first, pts);
        end = qMax(end, pts + duration);
    }
    return first > end ? 0 : end - first;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString decodeErrors(const QString &path)
{
    QByteArray err;
    // ffmpeg decodes into the null muxer and prints only errors; its exit status is ignored, so
    // the text on stderr is the whole result and empty means no error was printed.
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")},
        nullptr, &err);
    return QString::fromUtf8(err).trimmed();
}

namespace {

QString srtTime(double seconds)
{
    // Rounded to milliseconds: 3661.5 gives 01:01:01,500.
    const qint64 ms = qRound64(seconds * 1000);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString assTime(double seconds)
{
    // Rounded to centiseconds with unpadded hours: 3661.5 gives 1:01:01.50.
    const qint64 cs = qRound64(seconds * 100);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(cs / 360000)
        .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

// "h:mm:ss.cc" or "hh:mm:ss,mmm" to seconds; -1 when it is no such time.
double clockSeconds(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+):(\\d\\d):(\\d\\d)[.,](\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    const QString fraction = match.captured(4);
    // The fraction is scaled by its own digit count, so ".5", ".50" and ",500" all give 0.5 and
    // ".05" gives 0.05.
    return match.captured(1).toInt() * 3600.0 + match.captured(2).toInt() * 60.0 + match.captured(3).toInt() +
           fraction.toInt() / std::pow(10.0, fraction.size());
}

QList<SubtitleCue> parseSrt(const QString &text)
{
    QList<SubtitleCue> cues;
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // CR LF was turned into LF first, so blocks split on lines holding only whitespace.
    const QStringList blocks =
        normalized.split(QRegularExpression(QStringLiteral("\n\\s*\n")), Qt::SkipEmptyParts);
    for (const QString &block : blocks) {
        QStringList lines = block.trimmed().split(QLatin1Char('\n'));
        // A block needs at least two lines with "-->" on the second; an unreadable time there
        // becomes -1.
        if (lines.size() < 2 || !lines.at(1).contains(QLatin1String("-->")))
            continue;
        SubtitleCue cue;
        cue.start = clockSeconds(lines.at(1).section(QLatin1String("-->"), 0, 0));
        cue.end = clockSeconds(lines.at(1).section(QLatin1String("-->"), 1, 1));
        // The text is everything after the timing line, kept with its line breaks.
        cue.text = lines.mid(2).join(QLatin1Char('\n'));
        cues << cue;
    }
    return cues;
}

QList<SubtitleCue> parseAss(const QString &text)
{
    QList<SubtitleCue> cues;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.startsWith(QLatin1String("Dialogue:")))
            continue;
        // Nine commas end the fields before the text, which may hold commas of its own.
        const QStringList fields = line.mid(9).trimmed().split(QLatin1Char(','));
        // Field 1 is the start, field 2 the end, and fields 9 on are joined back with commas:
        // "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi, there" gives 1 s, 2.5 s and "Hi,
        // there".
        if (fields.size() < 10)
            continue;
        SubtitleCue cue;
        cue.start = clockSeconds(fields.at(1));
        cue.end = clockSeconds(fields.at(2));
        cue.text = fields.mid(9).join(QLatin1Char(','));
        cues << cue;
    }
    return cues;
}

} // namespace

namespace {

// A DVD subpicture of 16x4 pixels of colour 1, shown for durationSeconds.
QByteArray subpicture(double durationSeconds)
{
    // be16 gives a value as two bytes, high byte first.
    const auto be16 = [](int value) { return QByteArray(1, char(value >> 8)) + char(value & 0xff); };
    const int width = 16;
    const int height = 4;
    // Every line one run "to the end of the line" of colour 1; top field lines, then bottom field.
    QByteArray top;
    QByteArray bottom;
    for (int y = 0; y < height; ++y)
        (y % 2 ? bottom : top) += QByteArray("\x00\x01", 2);
    // With 4 lines each field gets two 2-byte lines, so topOffset is 4, bottomOffset 8 and the
    // first control block starts at 12; offsets count from the packet's start, whose first four
    // bytes hold its size and the control offset.
    const int topOffset = 4;
    const int bottomOffset = topOffset + top.size();
    const int firstControl = bottomOffset + bottom.size();
    const int x2 = width - 1;
    const int y2 = height - 1;
    // The command list comes to 20 bytes: 8 fixed, 3 each for x2 = 15 and y2 = 3, and 6 holding
    // both field offsets.
    QByteArray commands("\x01\x03\x01\x23\x04\xff\xf0\x05", 8);
    commands += char(0) + QByteArray(1, char(x2 >> 8)) + char(x2 & 0xff);
    commands += char(0) + QByteArray(1, char(y2 >> 8)) + char(y2 & 0xff);
    commands += char(0x06) + be16(topOffset) + be16(bottomOffset) + char(0xff);
    // Each control block starts with a 2-byte time and a 2-byte offset of the next block, so the
    // second block starts at 12 + 4 + 20 = 36.
    const int secondControl = firstControl + 4 + commands.size();
    const QByteArray first = be16(0) + be16(secondControl) + commands;
    // The second block's time counts units of 1024/90000 s: 2 s gives 2 x 90000 / 1024 = 175.8,
    // rounded to 176; its next-block offset points at itself, making it the last block.
    const QByteArray second = be16(int(std::lround(durationSeconds * 90000 / 1024))) + be16(secondControl) +
                              QByteArray("\x02\xff", 2);
    const QByteArray body = top + bottom + first + second;
    // The size includes its own four header bytes: 4 + 38 = 42 for this 16x4 picture.
    return be16(4 + body.size()) + be16(firstControl) + body;
}

// One 2048-byte pack: pack header, private stream 1 with the subpicture, padding.
QByteArray subpicturePack(double startSeconds, double durationSeconds)
{
    // Start time in 90 kHz ticks: 1.5 s gives 135000.
    const qint64 pts = qint64(std::llround(startSeconds * 90000));
    QByteArray ptsBytes;
    // The 33-bit value is spread over five bytes as 3, 8, 7, 8 and 7 bits, with fixed bits ORed in
    // around them.
    ptsBytes += char(0x21 | ((pts >> 29) & 0x0e));
    ptsBytes += char((pts >> 22) & 0xff);
    ptsBytes += char(0x01 | ((pts >> 14) & 0xfe));
    ptsBytes += char((pts >> 7) & 0xff);
    ptsBytes += char(0x01 | ((pts << 1) & 0xfe));
    const QByteArray data =
        QByteArray("\x81\x80\x05", 3) + ptsBytes + char(0x20) + subpicture(durationSeconds);
    QByteArray pack("\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8", 14);
    pack += QByteArray("\x00\x00\x01\xbd", 4) + char(data.size() >> 8) + char(data.size() & 0xff) + data;
    // The padding stream's start code and length take 6 bytes, so the pack comes to exactly 2048:
    // a 42-byte subpicture gives 14 + 6 + 51 = 71 bytes before padding and 1971 bytes of padding.
    const int padding = 2048 - pack.size() - 6;
    pack += QByteArray("\x00\x00\x01\xbe", 4) + char(padding >> 8) + char(padding & 0xff);
    pack += QByteArray(padding, char(0xff));
    return pack;
}

} // namespace

bool writeVobSub(const QString &base, const QList<SubtitleCue> &cues)
{
    QByteArray sub;
    QStringList index{
        QStringLiteral("# VobSub index file, v7 (do not modify this line!)"), QStringLiteral("size: 320x240"),
        QStringLiteral("palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, "
                       "00ffff, 800000, 008000, 000080, 808000, 800080, 008080, c0c0c0"),
        QString(), QStringLiteral("id: en, index: 0")};
    for (const SubtitleCue &cue : cues) {
        // Each index line gives the cue's start as hh:mm:ss:mmm and, as nine hex digits, the
        // offset its pack will have in the .sub file; with 2048-byte packs the third cue gets
        // filepos 000001000.
        const qint64 ms = std::llround(cue.start * 1000);
        index << QStringLiteral("timestamp: %1:%2:%3:%4, filepos: %5")
                     .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                     .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                     .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                     .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                     .arg(sub.size(), 9, 16, QLatin1Char('0'));
        sub += subpicturePack(cue.start, cue.end - cue.start);
    }
    QFile subFile(base + QLatin1String(".sub"));
    QFile indexFile(base + QLatin1String(".idx"));
    const QByteArray indexText = index.join(QLatin1Char('\n')).toUtf8() + '\n';
    // The .sub file is written before the index, and a failure of either returns false.
    return subFile.open(QIODevice::WriteOnly) && subFile.write(sub) == sub.size() &&
           indexFile.open(QIODevice::WriteOnly) && indexFile.write(indexText) == indexText.size();
}

bool writeSubtitleFile(const QString &path, const QList<SubtitleCue> &cues)
{
    // The format follows the lower-cased extension; any extension other than .srt, .ass or .ssa
    // returns false without creating the file.
    const QString lower = path.toLower();
    QString text;
    if (lower.endsWith(QLatin1String(".srt"))) {
        // SubRip cues are numbered from 1, each followed by a blank line.
        int index = 0;
        for (const SubtitleCue &cue : cues)
            text += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                        .arg(++index)
                        .arg(srtTime(cue.start), srtTime(cue.end), cue.text);
    } else if (lower.endsWith(QLatin1String(".ass")) || lower.endsWith(QLatin1String(".ssa"))) {
        const bool ssa = lower.endsWith(QLatin1String(".ssa"));
        // SSA and ASS differ in their style section and in the first event field, Marked against
        // Layer.
        text = ssa ? QStringLiteral("[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\n"
                                    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                                    "TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, "
                                    "Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
                                    "Style: Default,Arial,20,16777215,255,0,0,0,0,1,2,0,2,10,10,10,0,1\n\n")
                   : QStringLiteral(
                         "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                         "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                         "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                         "MarginR, MarginV, Encoding\n"
                         "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
                         "100,100,0,0,1,2,0,2,10,10,10,1\n\n");
        text += QStringLiteral("[Events]\nFormat: %1, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                               "Effect, Text\n")
                    .arg(ssa ? QStringLiteral("Marked") : QStringLiteral("Layer"));
        for (const SubtitleCue &cue : cues) {
            QString body = cue.text;
            // Line breaks become \N, the format's hard break, since each Dialogue line must stay
            // on one line.
            body.replace(QLatin1Char('\n'), QLatin1String("\\N"));
            text += QStringLiteral("Dialogue: %1,%2,%3,Default,,0,0,0,,%4\n")
                        .arg(ssa ? QStringLiteral("Marked=0") : QStringLiteral("0"), assTime(cue.start),
                             assTime(cue.end), body);
        }
    } else {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size();
}

bool makeSubtitleSource(const QString &path, const QList<SubtitleInput> &subtitles,
                        const SourceOptions &options)
{
    SourceOptions videoOptions = options;
    videoOptions.remux = false; // the mux below passes it through mkvmerge anyway
    // The video is made beside path and removed after the mux, whether or not the mux worked.
    const QString video = path + QStringLiteral(".video.mkv");
    if (!makeSource(video, videoOptions))
        return false;

    const auto flag = [](bool on) { return QStringLiteral("0:") + (on ? "yes" : "no"); };
    QStringList args{QStringLiteral("-q"), QStringLiteral("-o"), path, video};
    // mkvmerge options apply to the file that follows them, and 0 is the only track of each
    // subtitle file; an empty language or name is not passed.
    for (const SubtitleInput &subtitle : subtitles) {
        if (!subtitle.language.isEmpty())
            args << QStringLiteral("--language") << QStringLiteral("0:") + subtitle.language;
        if (!subtitle.name.isEmpty())
            args << QStringLiteral("--track-name") << QStringLiteral("0:") + subtitle.name;
        args << QStringLiteral("--default-track-flag") << flag(subtitle.isDefault)
             << QStringLiteral("--forced-display-flag") << flag(subtitle.forced)
             << QStringLiteral("--sub-charset") << QStringLiteral("0:UTF-8") << subtitle.file;
    }
    const bool made = run(QStringLiteral("mkvmerge"), args);
    QFile::remove(video);
    return made;
}

QList<SubtitleCue> subtitleCues(const QString &path, int trackIndex)
{
    const QString stream = QStringLiteral("s:%1").arg(trackIndex);
    QByteArray codec;
    // trackIndex counts subtitle streams only; a missing stream prints no codec and gives an empty
    // list.
    if (!run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
              QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
              QStringLiteral("csv=p=0"), path},
             &codec))
        return {};
    codec = codec.trimmed();
    if (codec.isEmpty())
        return {};

    // ASS and SSA are copied as they are; any other text subtitle is turned into SubRip.
    const bool ass = codec == "ass" || codec == "ssa";
    QByteArray out;
    // The track is written to stdout and parsed in the matching format.
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
              QStringLiteral("-map"), QStringLiteral("0:") + stream, QStringLiteral("-c:s"),
              ass ? QStringLiteral("copy") : QStringLiteral("srt"), QStringLiteral("-f"),
              ass ? QStringLiteral("ass") : QStringLiteral("srt"), QStringLiteral("-")},
             &out))
        return {};
    const QString text = QString::fromUtf8(out);
    QList<SubtitleCue> cues = ass ? parseAss(text) : parseSrt(text);
    // The stable sort keeps cues with equal starts in file order.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue &a, const SubtitleCue &b) { return a.start < b.start; });
    return cues;
}

bool writeChapterFile(const QString &path, const QList<Chapter> &chapters)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Chapters><EditionEntry>\n");
    for (const Chapter &chapter : chapters) {
        // Whole seconds are split into hh:mm:ss and the nanoseconds padded to nine digits:
        // 3723500000000 ns gives 01:02:03.500000000.
        const qint64 s = chapter.startNs / 1000000000;
        // Titles are HTML-escaped so characters such as & and < stay valid in the XML.
        xml += QStringLiteral("<ChapterAtom><ChapterTimeStart>%1:%2:%3.%4</ChapterTimeStart><ChapterDisplay>"
                              "<ChapterString>%5</ChapterString></ChapterDisplay></ChapterAtom>\n")
                   .arg(s / 3600, 2, 10, QLatin1Char('0'))
                   .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 60, 2, 10, QLatin1Char('0'))
                   .arg(chapter.startNs % 1000000000, 9, 10, QLatin1Char('0'))
                   .arg(chapter.title.toHtmlEscaped());
    }
    xml += QStringLiteral("</EditionEntry></Chapters>\n");
    QFile file(path);
    const QByteArray bytes = xml.toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QList<Chapter> chapters(const QString &path)
{
    QByteArray out;
    if (!run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
              QStringLiteral("-of"), QStringLiteral("json"), path},
             &out))
        return {};
    QList<Chapter> chapters;
    // A missing chapters array gives an empty list.
    const QJsonArray all = QJsonDocument::fromJson(out).object().value(QStringLiteral("chapters")).toArray();
    for (const QJsonValue &value : all) {
        const QJsonObject chapter = value.toObject();
        // time_base 1/1000000000: start is in nanoseconds.
        chapters << Chapter{
            chapter.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString(),
            qint64(chapter.value(QStringLiteral("start")).toDouble())};
    }
    return chapters;
}

QList<SubtitleTrackInfo> subtitleTracks(const QString &path)
{
    QByteArray out;
    if (!run(QStringLiteral("mkvmerge"), {QStringLiteral("-J"), path}, &out))
        return {};
    QList<SubtitleTrackInfo> tracks;
    const QJsonArray all = QJsonDocument::fromJson(out).object().value(QStringLiteral("tracks")).toArray();
    for (const QJsonValue &value : all) {
        const QJsonObject track = value.toObject();
        // Only tracks of type subtitles are listed, in mkvmerge's order; a missing id becomes -1.
        if (track.value(QStringLiteral("type")).toString() != QLatin1String("subtitles"))
            continue;
        const QJsonObject properties = track.value(QStringLiteral("properties")).toObject();
        SubtitleTrackInfo info;
        info.trackId = track.value(QStringLiteral("id")).toInt(-1);
        info.codecId = properties.value(QStringLiteral("codec_id")).toString();
        info.language = properties.value(QStringLiteral("language")).toString();
        info.languageIetf = properties.value(QStringLiteral("language_ietf")).toString();
        info.name = properties.value(QStringLiteral("track_name")).toString();
        info.isDefault = properties.value(QStringLiteral("default_track")).toBool();
        info.forced = properties.value(QStringLiteral("forced_track")).toBool();
        tracks << info;
    }
    return tracks;
}

} // namespace TestMedia

namespace TestMedia {

bool runTestInIsolatedCopy(const QString &testFunction, const QStringList &environment, QByteArray *output)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    // The running test binary is copied into a temporary folder, which is deleted with the copy
    // when this function returns.
    const QString original = QCoreApplication::applicationFilePath();
    const QString copy = folder.filePath(QFileInfo(original).fileName());
    if (!QFile::copy(original, copy))
        return false;

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment) {
        const int equals = entry.indexOf(QLatin1Char('='));
        // Entries are NAME=value, split at the first =, and override the inherited environment.
        env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    // This variable makes isIsolatedCopy() true in the child.
    env.insert(QStringLiteral("CLIPWRIGHT_ISOLATED_COPY"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The child runs only the named test function, with stdout and stderr merged into output.
    process.start(copy, {testFunction});
    const bool done = process.waitForFinished(300000);
    if (output)
        *output = process.readAll();
    // True only when the child ended within 300000 ms, normally, with code 0; output is read even
    // when it did not.
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool isIsolatedCopy()
{
    // Only the value 1 counts; an unset or other value gives false.
    return qEnvironmentVariableIntValue("CLIPWRIGHT_ISOLATED_COPY") == 1;
}

QJsonObject probeJson(const QString &path, const QStringList &what)
{
    QByteArray out;
    // what holds the ffprobe options that choose what to show; a failing ffprobe gives an empty
    // object.
    if (!run(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-of", "json"} + what + QStringList{path},
             &out))
        return {};
    return QJsonDocument::fromJson(out).object();
}

QStringList topLevelBoxes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList boxes;
    qint64 offset = 0;
    // Each box starts with a 4-byte big-endian size and a 4-byte type; the walk stops once fewer
    // than 8 bytes remain.
    while (offset + 8 <= file.size()) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        quint64 size = (quint64(quint8(header[0])) << 24) | (quint8(header[1]) << 16) |
                       (quint8(header[2]) << 8) | quint8(header[3]);
        // Size 1 means a 64-bit size follows the type in bytes 8 to 15; size 0 means the box runs
        // to the end of the file.
        if (size == 1 && header.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | quint8(header[i]);
        } else if (size == 0) {
            size = quint64(file.size() - offset);
        }
        boxes << QString::fromLatin1(header.mid(4, 4));
        // A size below 8 cannot cover its own header and would not move offset forward, so the
        // walk stops after listing that type.
        if (size < 8)
            break;
        offset += qint64(size);
    }
    return boxes;
}

} // namespace TestMedia
