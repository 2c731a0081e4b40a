#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Test media made on the fly with the real tools, and ways to look at decoded frames.
namespace TestMedia {

struct SourceOptions
{
    int width = 320;
    int height = 240;
    QString rate = QStringLiteral("25"); // ffmpeg rate text, e.g. "24000/1001"
    int frames = 100;
    int gop = 25; // maximum key-frame distance (-g)
    int bframes = 2;
    bool openGop = false;
    bool tff = false;     // interlaced (MBAFF) top field first
    bool audio = true;    // AAC sine at 48 kHz
    bool sceneCut = true; // allow x264 scene-cut key frames
    QString pattern = QStringLiteral("testsrc2");
    QString pixelFormat = QStringLiteral("yuv420p");
    QString videoFilter;         // lavfi filters applied to the pattern, e.g. "hue=h=n*40"
    QStringList extraX264Params; // appended to -x264-params, "key=value" each
    bool remux = true;           // pass the result through mkvmerge
};

// Runs a program with an argument list and waits for it; true for a normal exit with code 0.
bool run(const QString &program, const QStringList &arguments, QByteArray *standardOutput = nullptr,
         QByteArray *standardError = nullptr, int timeoutMs = 600000);

// Writes an H.264 Matroska source to path.
bool makeSource(const QString &path, const SourceOptions &options = SourceOptions());

// Writes to path a Matroska source of 20 frames whose picture size changes after ten
// (160x120, then 176x144); the pieces are made in folder.
bool makeSizeChangingSource(const QString &path, const QString &folder);

// One MD5 per decoded video frame in presentation order (ffmpeg framemd5, passthrough timing).
QStringList frameMd5s(const QString &path, const QString &pixelFormat = QStringLiteral("yuv420p"));

// The decoded video frames in presentation order, each as its raw planar bytes of pixelFormat.
QList<QByteArray> rawFrames(const QString &path, const QString &pixelFormat = QStringLiteral("yuv420p"));

// PSNR in dB over all samples of two 8-bit frames of the same size; infinity when they are equal,
// 0 when the sizes differ.
double psnr(const QByteArray &a, const QByteArray &b);

// Display indices of the key frames of the first video stream (ffprobe).
QList<int> keyFrames(const QString &path);

// Number of decoded video frames.
int frameCount(const QString &path);

// Duration of the first stream of the given kind ("v" or "a") in seconds, from its packets.
double streamDuration(const QString &path, const QString &kind);

// Everything "ffmpeg -v error" prints while decoding the whole file (empty for a clean file).
QString decodeErrors(const QString &path);

// The bytes of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &path);

// One subtitle cue: times in seconds; the text as its format keeps it (SRT: the text lines joined
// with "\n"; ASS/SSA: the raw text field, override tags and "\N" included).
struct SubtitleCue
{
    double start = 0;
    double end = 0;
    QString text;
};

// A subtitle file to mux into a generated source, and the flags its track gets.
struct SubtitleInput
{
    QString file;           // .srt, .ass or .ssa
    QString language;       // mkvmerge language ("de", "ger", ...); empty leaves "und"
    QString name;           // track name; empty for none
    bool isDefault = false; // default-track flag
    bool forced = false;    // forced-display flag
};

// A subtitle track of a Matroska file as "mkvmerge -J" identifies it.
struct SubtitleTrackInfo
{
    int trackId = -1;     // the mkvmerge/mkvextract track ID
    QString codecId;      // "S_TEXT/UTF8", "S_TEXT/ASS", "S_TEXT/SSA", ...
    QString language;     // ISO 639-2, e.g. "ger"
    QString languageIetf; // BCP 47, e.g. "de"
    QString name;
    bool isDefault = false;
    bool forced = false;
};

// Writes cues as a UTF-8 subtitle file, the format chosen by the extension: .srt (blocks numbered
// from 1, millisecond times) or .ass/.ssa (a minimal script with one "Default" style, centisecond
// times, "\n" in a text written as "\N").
bool writeSubtitleFile(const QString &path, const QList<SubtitleCue> &cues);

// Writes a VobSub pair, base + ".idx" and base + ".sub", one small picture per cue (MPEG program
// stream packs of DVD subpictures): FFmpeg cannot turn text into bitmap subtitles. mkvmerge reads the
// ".idx" into an S_VOBSUB track.
bool writeVobSub(const QString &base, const QList<SubtitleCue> &cues);

// Writes a Matroska source to path: the video (and audio) of makeSource(options) followed by one
// subtitle track per input, in the given order, with its language, name and flags.
bool makeSubtitleSource(const QString &path, const QList<SubtitleInput> &subtitles,
                        const SourceOptions &options = SourceOptions());

// The cues of a file's subtitle track, trackIndex counting the subtitle tracks only (0 = the first),
// read back by ffmpeg and ordered by start time. Empty when there is no such track.
QList<SubtitleCue> subtitleCues(const QString &path, int trackIndex);

// The subtitle tracks of a Matroska file, in track order.
QList<SubtitleTrackInfo> subtitleTracks(const QString &path);

// A chapter: its title and start.
struct Chapter
{
    QString title;
    qint64 startNs = 0;
};

// Writes chapters as a Matroska chapter file (XML, one edition) for mkvmerge's "--chapters".
bool writeChapterFile(const QString &path, const QList<Chapter> &chapters);

// ffprobe's JSON about a file: the entries what asks for ("-show_entries", ...); empty when it fails.
QJsonObject probeJson(const QString &path, const QStringList &what);
// The four-character types of an ISO media file's top-level boxes, in file order.
QStringList topLevelBoxes(const QString &path);

// The chapters of a file as ffprobe reads them, in its order.
QList<Chapter> chapters(const QString &path);

} // namespace TestMedia

namespace TestMedia {

// Runs one test function of the current test program from a copy of the program in an
// empty folder, with the given environment: tools that are looked up next to the program
// are then missing. The copy sees CLIPWRIGHT_ISOLATED_COPY=1. True when the function passed.
bool runTestInIsolatedCopy(const QString &testFunction, const QStringList &environment,
                           QByteArray *output = nullptr);

// True inside such a copy.
bool isIsolatedCopy();

} // namespace TestMedia
