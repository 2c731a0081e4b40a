#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace TestMedia {

bool run(const QString &program, const QStringList &arguments, QByteArray *standardOutput,
         QByteArray *standardError, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return false;
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (standardOutput)
        *standardOutput = process.readAllStandardOutput();
    if (standardError)
        *standardError = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool makeSource(const QString &path, const SourceOptions &o)
{
    const QString size = QStringLiteral("%1x%2").arg(o.width).arg(o.height);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("%1=size=%2:rate=%3").arg(o.pattern, size, o.rate)};
    if (o.audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000");
    // A duration instead of "-frames:v" and "-shortest": both end the file before the audio
    // has caught up (a 10 s source got 9.26 s of audio). A quarter frame short of the end keeps
    // exactly the wanted frames.
    const QStringList rate = o.rate.split(QLatin1Char('/'));
    const double fps = rate.size() == 2 ? rate.at(0).toDouble() / rate.at(1).toDouble() : o.rate.toDouble();
    args << QStringLiteral("-t") << QString::number((o.frames - 0.25) / fps, 'f', 6) << QStringLiteral("-map")
         << QStringLiteral("0:v");
    if (o.audio)
        args << QStringLiteral("-map") << QStringLiteral("1:a") << QStringLiteral("-c:a") << QStringLiteral("aac");

    QStringList params{QStringLiteral("keyint=%1").arg(o.gop), QStringLiteral("bframes=%1").arg(o.bframes)};
    if (!o.sceneCut)
        params << QStringLiteral("scenecut=0");
    if (o.openGop)
        params << QStringLiteral("open-gop=1");
    if (o.tff)
        params << QStringLiteral("tff=1");
    params << o.extraX264Params;
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
         << QStringLiteral("yuv420p") << QStringLiteral("-preset") << QStringLiteral("veryfast")
         << QStringLiteral("-g") << QString::number(o.gop) << QStringLiteral("-bf") << QString::number(o.bframes);
    if (o.tff)
        args << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme");
    args << QStringLiteral("-x264-params") << params.join(QLatin1Char(':'));

    if (!o.remux)
        return run(QStringLiteral("ffmpeg"), args << path);

    const QString raw = path + QStringLiteral(".ffmpeg.mkv");
    const bool made = run(QStringLiteral("ffmpeg"), args << raw) &&
                      run(QStringLiteral("mkvmerge"), {QStringLiteral("-q"), QStringLiteral("-o"), path, raw});
    QFile::remove(raw);
    return made;
}

QStringList frameMd5s(const QString &path, const QString &pixelFormat)
{
    QByteArray out;
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
              QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
              QStringLiteral("-pix_fmt"), pixelFormat, QStringLiteral("-f"), QStringLiteral("framemd5"),
              QStringLiteral("-")},
             &out))
        return {};
    QStringList hashes;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        hashes << QString::fromLatin1(fields.last().trimmed());
    }
    return hashes;
}

QList<int> keyFrames(const QString &path)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("frame=key_frame"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), path},
        &out);
    QList<int> keys;
    int index = 0;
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
    return frameMd5s(path).size();
}

double streamDuration(const QString &path, const QString &kind)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), kind + QStringLiteral(":0"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), path},
        &out);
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

QString decodeErrors(const QString &path)
{
    QByteArray err;
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")},
        nullptr, &err);
    return QString::fromUtf8(err).trimmed();
}

} // namespace TestMedia
