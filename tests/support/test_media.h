#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Test media made on the fly with the real tools, and ways to look at decoded frames.
namespace TestMedia {

struct SourceOptions
{
    int width = 320;
    int height = 240;
    QString rate = QStringLiteral("25");   // ffmpeg rate text, e.g. "24000/1001"
    int frames = 100;
    int gop = 25;                          // maximum key-frame distance (-g)
    int bframes = 2;
    bool openGop = false;
    bool tff = false;                      // interlaced (MBAFF) top field first
    bool audio = true;                     // AAC sine at 48 kHz
    bool sceneCut = true;                  // allow x264 scene-cut key frames
    QString pattern = QStringLiteral("testsrc2");
    QString videoFilter;                   // lavfi filters applied to the pattern, e.g. "hue=h=n*40"
    QStringList extraX264Params;           // appended to -x264-params, "key=value" each
    bool remux = true;                     // pass the result through mkvmerge
};

// Runs a program with an argument list and waits for it; true for a normal exit with code 0.
bool run(const QString &program, const QStringList &arguments, QByteArray *standardOutput = nullptr,
         QByteArray *standardError = nullptr, int timeoutMs = 600000);

// Writes an H.264 Matroska source to path.
bool makeSource(const QString &path, const SourceOptions &options = SourceOptions());

// One MD5 per decoded video frame in presentation order (ffmpeg framemd5, passthrough timing).
QStringList frameMd5s(const QString &path, const QString &pixelFormat = QStringLiteral("yuv420p"));

// Display indices of the key frames of the first video stream (ffprobe).
QList<int> keyFrames(const QString &path);

// Number of decoded video frames.
int frameCount(const QString &path);

// Duration of the first stream of the given kind ("v" or "a") in seconds, from its packets.
double streamDuration(const QString &path, const QString &kind);

// Everything "ffmpeg -v error" prints while decoding the whole file (empty for a clean file).
QString decodeErrors(const QString &path);

} // namespace TestMedia
