#include "analysers/mkv_info_summary.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Text after marker up to the next ", " (or the end); empty when marker does not occur.
QString fieldAfter(const QString &line, const QString &marker)
{
    const int at = line.indexOf(marker);
    if (at < 0)
        return QString();
    QString value = line.mid(at + marker.size());
    const int end = value.indexOf(QLatin1String(", "));
    if (end >= 0)
        value.truncate(end);
    return value.trimmed();
}

int toInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

SubtitleTrack subtitleFromSummary(const QString &line)
{
    SubtitleTrack track;
    const QLatin1String idMarker("mkvmerge/mkvextract track ID: ");
    if (line.contains(idMarker))
        track.trackId = toInt(fieldAfter(line, idMarker));
    else
        track.trackId = toInt(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1));

    const QLatin1String codecMarker("codec ID:");
    const int codecAt = line.indexOf(codecMarker);
    if (codecAt >= 0) {
        QString codec = line.mid(codecAt + codecMarker.size() + 1);
        const int comma = codec.indexOf(QLatin1Char(','));
        if (comma >= 0)
            codec.truncate(comma);
        track.codecId = codec;
    }

    const QString bcp47 = fieldAfter(line, QStringLiteral("language (IETF BCP 47): "));
    const QString legacy = fieldAfter(line, QStringLiteral("language: "));
    // Matroska's legacy language defaults to English when the element is left out.
    track.language = !bcp47.isEmpty() ? bcp47 : !legacy.isEmpty() ? legacy : QStringLiteral("eng");
    return track;
}

} // namespace

qint64 MkvInfoSummary::timestampNs(const QString &text)
{
    static const QRegularExpression clock(QStringLiteral("(\\d+):(\\d\\d):(\\d\\d)(?:\\.(\\d{1,9}))?"));
    const QRegularExpressionMatch match = clock.match(text);
    if (match.hasMatch()) {
        QString fraction = match.captured(4);
        fraction = fraction.leftJustified(9, QLatin1Char('0'));
        return ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 +
                match.captured(3).toLongLong()) *
                   1000000000LL +
               fraction.toLongLong();
    }
    bool ok = false;
    const qint64 milliseconds = text.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    return ok ? milliseconds * 1000000LL : -1;
}

MkvInfoSummary MkvInfoSummary::parse(const QString &output)
{
    MkvInfoSummary summary;
    bool inFrames = false;
    struct Frame
    {
        qint64 timestamp;
        QString timestampText;
        bool key;
    };
    QList<Frame> frames;
    QString videoKeyPrefix;
    QString videoFramePrefix;

    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        if (!inFrames && line.startsWith(QLatin1String("Track"))) {
            summary.trackText += QStringLiteral("\r\n") + line;
            const int colon = line.indexOf(QLatin1Char(':'));
            if (line.contains(QLatin1String(": subtitles")) &&
                colon == line.indexOf(QLatin1String(": subtitles")))
                summary.subtitleTracks << subtitleFromSummary(line);
            if (summary.videoTrack >= 0 || colon < 0 || colon != line.indexOf(QLatin1String(": video")))
                continue;

            summary.videoTrack = toInt(line.left(colon).mid(6));
            const QLatin1String idMarker("mkvmerge/mkvextract track ID: ");
            summary.videoTrackId =
                line.contains(idMarker) ? toInt(fieldAfter(line, idMarker)) : summary.videoTrack;
            videoKeyPrefix = QStringLiteral("I frame, track %1, ").arg(summary.videoTrack);
            videoFramePrefix = QStringLiteral(" frame, track %1, ").arg(summary.videoTrack);

            int rateAt = line.indexOf(QLatin1String(" fps"));
            if (rateAt < 0)
                rateAt = line.indexOf(QLatin1String("frames/fields per second for a video track"));
            if (rateAt >= 0) {
                const QString before = line.left(rateAt);
                summary.hasFps = true;
                summary.fps =
                    QLocale::c().toDouble(before.mid(before.lastIndexOf(QLatin1Char('(')) + 1).trimmed());
            }
            continue;
        }

        inFrames = true;
        if (line.startsWith(QLatin1String("Error:")) || line.startsWith(QLatin1String("("))) {
            summary.errors << line;
            continue;
        }
        if (videoFramePrefix.isEmpty())
            continue;
        const int prefixAt = line.indexOf(videoFramePrefix);
        // "<kind> frame, track N, ..." where the kind is a single word.
        if (prefixAt < 0 || line.left(prefixAt).contains(QLatin1Char(',')))
            continue;
        QString stamp = line.mid(prefixAt + videoFramePrefix.size());
        if (stamp.startsWith(QLatin1String("timestamp ")))
            stamp.remove(0, 10);
        else if (stamp.startsWith(QLatin1String("timecode ")))
            stamp.remove(0, 9);
        const int end = stamp.indexOf(QLatin1String(", "));
        if (end >= 0)
            stamp.truncate(end);
        stamp = stamp.trimmed();
        frames << Frame{timestampNs(stamp), stamp, line.startsWith(videoKeyPrefix)};
    }

    summary.frameCount = frames.size();

    // mkvinfo lists frames in storage order; what a viewer counts is presentation order.
    // With B-frames and open GOPs the two differ, so a key frame's index is the rank of its
    // timestamp among all frames of the track.
    QVector<qint64> presentation;
    bool allStamped = true;
    presentation.reserve(frames.size());
    for (const Frame &frame : qAsConst(frames)) {
        allStamped = allStamped && frame.timestamp >= 0;
        presentation << frame.timestamp;
    }
    std::sort(presentation.begin(), presentation.end());

    QList<QPair<int, QString>> keys;
    for (int decodeIndex = 0; decodeIndex < frames.size(); ++decodeIndex) {
        const Frame &frame = frames.at(decodeIndex);
        if (!frame.key)
            continue;
        const int displayIndex =
            allStamped ? int(std::lower_bound(presentation.begin(), presentation.end(), frame.timestamp) -
                             presentation.begin())
                       : decodeIndex;
        keys << qMakePair(displayIndex, frame.timestampText);
    }
    std::sort(keys.begin(), keys.end(),
              [](const QPair<int, QString> &a, const QPair<int, QString> &b) { return a.first < b.first; });
    for (const auto &key : qAsConst(keys))
        summary.keyFrames << QString::number(key.first) + QStringLiteral(", ") + key.second;
    return summary;
}

void MkvInfoSummary::applyTrackHeaders(const QString &headerOutput, QList<SubtitleTrack> *tracks)
{
    struct Header
    {
        int id = -1;
        QString name;
        QString language;
        QString bcp47;
        bool isDefault = true;
        bool forced = false;
    };
    QList<Header> headers;
    static const QRegularExpression trackId(QStringLiteral("track ID for mkvmerge & mkvextract: (\\d+)"));

    for (const QString &rawLine : headerOutput.split(QLatin1Char('\n'))) {
        QString line = rawLine;
        int start = 0;
        while (start < line.size() &&
               (line.at(start) == QLatin1Char('|') || line.at(start) == QLatin1Char(' ')))
            ++start;
        if (start >= line.size() || line.at(start) != QLatin1Char('+'))
            continue;
        line = line.mid(start + 1).trimmed();

        if (line == QLatin1String("Track")) {
            headers << Header();
            continue;
        }
        if (headers.isEmpty())
            continue;
        Header &header = headers.last();
        const QString value = line.mid(line.indexOf(QLatin1String(": ")) + 2);
        if (line.startsWith(QLatin1String("Track number:"))) {
            const QRegularExpressionMatch match = trackId.match(line);
            if (match.hasMatch())
                header.id = match.captured(1).toInt();
        } else if (line.startsWith(QLatin1String("Name: "))) {
            header.name = value;
        } else if (line.startsWith(QLatin1String("Language (IETF BCP 47): "))) {
            header.bcp47 = value.trimmed();
        } else if (line.startsWith(QLatin1String("Language: "))) {
            header.language = value.trimmed();
        } else if (line.startsWith(QLatin1String("\"Default track\" flag: "))) {
            header.isDefault = value.trimmed() != QLatin1String("0");
        } else if (line.startsWith(QLatin1String("\"Forced display\" flag: "))) {
            header.forced = value.trimmed() != QLatin1String("0");
        }
    }

    for (SubtitleTrack &track : *tracks) {
        for (const Header &header : qAsConst(headers)) {
            if (header.id != track.trackId)
                continue;
            track.name = header.name;
            track.isDefault = header.isDefault;
            track.forced = header.forced;
            if (!header.bcp47.isEmpty())
                track.language = header.bcp47;
            else if (!header.language.isEmpty())
                track.language = header.language;
            break;
        }
    }
}
