/*
 * Builds and runs an ffmpeg call that cuts one audio track. Each kept range becomes its own input
 * of the source with an atrim filter. The trimmed parts are joined by concat, encoded with the
 * options encoderOptions picks from the codec id, and written as Matroska. createCall builds the
 * whole argument list, cut starts it through ToolRunner, and handleStandardError logs every line
 * ffmpeg prints at error level. Ranges are trimmed by sample numbers when the track's rate and
 * start are known, and otherwise by seconds after a seek.
 */
#include "runners/ffmpeg_audio_cutter.h"

#include "runners/tool_locator.h"

namespace {

// Seconds with every nanosecond, locale-independent.
QString secondsText(qint64 ns)
{
    // The sign is split off so that the fraction is padded on the magnitude: -1500000000 ns gives
    // "-1.500000000", and 42 ns gives "0.000000042".
    const QString sign = ns < 0 ? QStringLiteral("-") : QString();
    const qint64 value = qAbs(ns);
    return sign +
           QStringLiteral("%1.%2").arg(value / 1000000000).arg(value % 1000000000, 9, 10, QLatin1Char('0'));
}

} // namespace

FfmpegAudioCutter::FfmpegAudioCutter(QObject *parent) : ToolRunner(parent) {}

QStringList FfmpegAudioCutter::encoderOptions(const AudioTrack &track)
{
    const int bits = track.bitsPerSample;
    const QString codec = track.codecId;
    // An unknown bit depth (0 or less) gives no options. Otherwise 24 bits with "le" gives
    // pcm_s24le.
    const auto pcm = [bits](const QString &ending) {
        return bits > 0
                   ? QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_s%1%2").arg(bits).arg(ending)}
                   : QStringList();
    };
    if (codec == QLatin1String("A_FLAC")) {
        // Any depth above 16 bits is encoded from 32-bit samples, and 16 bits or less from 16-bit
        // ones.
        return {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                bits > 16 ? QStringLiteral("s32") : QStringLiteral("s16")};
    }
    // 8-bit little-endian PCM goes to the unsigned pcm_u8. Other depths go to the signed
    // little-endian encoder.
    if (codec == QLatin1String("A_PCM/INT/LIT"))
        return bits == 8 ? QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_u8")}
                         : pcm(QStringLiteral("le"));
    // 8-bit big-endian PCM falls through to the empty list.
    if (codec == QLatin1String("A_PCM/INT/BIG") && bits > 8)
        return pcm(QStringLiteral("be"));
    if (codec == QLatin1String("A_PCM/FLOAT/IEEE") && (bits == 32 || bits == 64))
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_f%1le").arg(bits)};
    if (codec == QLatin1String("A_ALAC"))
        return {QStringLiteral("-c:a"), QStringLiteral("alac")};
    if (codec == QLatin1String("A_TTA1"))
        return {QStringLiteral("-c:a"), QStringLiteral("tta")};
    if (codec == QLatin1String("A_WAVPACK4"))
        return {QStringLiteral("-c:a"), QStringLiteral("wavpack")};
    // With an empty list, the call adds no codec options.
    return {};
}

ToolCall FfmpegAudioCutter::createCall(const QString &source, const AudioTrack &track,
                                       const QList<TimeRangeNs> &ranges, const QString &output)
{
    ToolCall call(ToolLocator::executable(ToolLocator::ffmpeg()));
    // Source times as they are: the first range keeps the track's own start offset.
    for (const QString &option :
         {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
          QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-copyts")})
        call.add(option);
    // One input per range, each decoded from its start: the decoder counts samples exactly, where
    // the container's times are rounded to milliseconds. ffmpeg reads an input only while the join
    // takes its range, so nothing waits in memory.
    const bool bySample = track.sampleRate > 0 && track.startNs >= 0;
    // The sample number is rounded to the nearest sample counted from the track's start, and times
    // before the start clamp to 0. At 48000 Hz with start 0, 20833 ns gives (20833 × 48000 + 5e8)
    // / 1e9 = 1.
    const auto sampleAt = [&track](qint64 ns) {
        const qint64 fromStart = qMax<qint64>(0, ns - track.startNs);
        return (fromStart * track.sampleRate + 500000000LL) / 1000000000LL;
    };
    QStringList filters;
    QString joined;
    for (int i = 0; i < ranges.size(); ++i) {
        const TimeRangeNs &range = ranges.at(i);
        // A seek is added only on the time path, and only for a range that begins after zero.
        const bool seek = !bySample && range.first > 0;
        if (seek) {
            call.add(QStringLiteral("-ss"));
            call.add(secondsText(range.first));
        }
        call.add(QStringLiteral("-i"));
        call.addPath(source);
        const QString label = QStringLiteral("[k%1]").arg(i);
        // This selects stream trackId of input i, so the track id must be the stream's index
        // within the file.
        QString filter = QStringLiteral("[%1:%2]atrim=").arg(i).arg(track.trackId);
        if (bySample) {
            // The first range keeps the track's own start after the range's start.
            const qint64 delayNs = i == 0 ? qMax<qint64>(0, track.startNs - range.first) : 0;
            // asetpts=N/SR/TB rebuilds each part's timestamps from its sample count, so the part
            // starts at zero.
            filter += QStringLiteral("start_sample=%1:end_sample=%2,asetpts=N/SR/TB")
                          .arg(sampleAt(range.first))
                          .arg(sampleAt(range.second));
            if (delayNs > 0)
                filter += QStringLiteral("+%1/TB").arg(secondsText(delayNs));
        } else {
            // With -copyts the seeked input keeps source times, so atrim still names the range in
            // source time. asetpts then moves the part's start to zero.
            if (range.first > 0)
                filter += QStringLiteral("start=%1:").arg(secondsText(range.first));
            filter += QStringLiteral("end=%1").arg(secondsText(range.second));
            if (range.first > 0)
                filter += QStringLiteral(",asetpts=PTS-%1/TB").arg(secondsText(range.first));
        }
        filters << filter + label;
        joined += label;
    }
    // With two ranges this reads "[k0][k1]concat=n=2:v=0:a=1[out]", audio only.
    filters << joined + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(ranges.size());
    call.add(QStringLiteral("-filter_complex"));
    call.add(filters.join(QLatin1Char(';')));
    call.add(QStringLiteral("-map"));
    call.add(QStringLiteral("[out]"));
    for (const QString &option : encoderOptions(track))
        call.add(option);
    // Language, name, flags and tags come from the mux, not from what ffmpeg would add.
    for (const QString &option :
         {QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-fflags"),
          QStringLiteral("+bitexact"), QStringLiteral("-f"), QStringLiteral("matroska")})
        call.add(option);
    call.addPath(output);
    return call;
}

void FfmpegAudioCutter::cut(const QString &source, const AudioTrack &track, const QList<TimeRangeNs> &ranges,
                            const QString &output)
{
    startProcess(QStringLiteral("Audio cut call: "), createCall(source, track, ranges, output));
}

void FfmpegAudioCutter::handleStandardError()
{
    // "-v error": whatever ffmpeg says is an error, worth the log.
    const QString text = QString::fromUtf8(m_process->readAllStandardError());
    // Each non-empty line is both recorded as an error and sent on, indented, to the log.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        noteError(line);
        emit sendInfos(QLatin1String("  ") + line.trimmed());
    }
}
