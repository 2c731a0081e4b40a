#include "analysers/media_info_analyser.h"

#include "analysers/translate_encoding_settings.h"
#include "runners/tool_locator.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

int number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

QString stripped(QString text, const QString &marker)
{
    return text.remove(marker).trimmed();
}

} // namespace

MediaInfoAnalyser::MediaInfoAnalyser(QObject *parent) : QObject(parent), m_process(new QProcess(this))
{
    setObjectName(QStringLiteral("MediaInfoAnalyser"));
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &MediaInfoAnalyser::mediainfoFinished);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &MediaInfoAnalyser::mediainfoOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &MediaInfoAnalyser::mediainfoOutput);
    connect(m_process, &QProcess::errorOccurred, this, &MediaInfoAnalyser::mediainfoError);
}

ToolCall MediaInfoAnalyser::createCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::mediainfo()));
    call.add(QStringLiteral("--Full"));
    call.addPath(input);
    return call;
}

void MediaInfoAnalyser::analyse(QString input)
{
    const ToolCall call = createCall(input);
    if (m_process->state() != QProcess::NotRunning) {
        // The running analysis goes on and ends as usual.
        emit sendInfos(tr("MediaInfo is still busy, %1 is not analysed.").arg(input));
        return;
    }
    m_pending.clear();
    m_section = Section::General;
    m_scan = QStringLiteral("progressive");
    m_vfr = false;
    m_frameRateModeSent = false;
    m_sawReport = false;
    m_mpegAudio = false;
    m_audioFormat.clear();

    emit enableGui(false);
    emit sendInfos(tr("MediaInfo call: %1").arg(call.text()));
    m_process->start(call.program, call.arguments, QIODevice::ReadWrite);
}

void MediaInfoAnalyser::mediainfoOutput()
{
    m_pending += m_process->readAllStandardOutput();
    const int lastEnd = m_pending.lastIndexOf('\n');
    if (lastEnd >= 0) {
        // Only whole lines: a chunk may end inside a line or a UTF-8 sequence.
        const QString text = QString::fromUtf8(m_pending.left(lastEnd));
        m_pending.remove(0, lastEnd + 1);
        for (const QString &line : text.split(QLatin1Char('\n')))
            parseLine(line);
    }

    const QString errors = QString::fromUtf8(m_process->readAllStandardError());
    if (!errors.isEmpty())
        emit sendInfos(tr("MediaInfo error: %1").arg(errors));
}

void MediaInfoAnalyser::parseLine(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        static const QRegularExpression header(
            QStringLiteral("^(General|Video|Audio|Text|Menu|Image|Other|Chapters)( #\\d+)?$"));
        const QRegularExpressionMatch match = header.match(line);
        if (!match.hasMatch())
            return;
        m_sawReport = true;
        const QString kind = match.captured(1);
        if (kind == QLatin1String("Audio")) {
            m_section = Section::Audio;
            m_mpegAudio = false;
            emit frameRateMode(m_vfr);
            m_frameRateModeSent = true;
        } else if (kind == QLatin1String("Video")) {
            m_section = Section::Video;
        } else if (kind == QLatin1String("General")) {
            m_section = Section::General;
        } else {
            // A subtitle's or menu's "Format" is no audio format.
            m_section = Section::Other;
        }
        return;
    }
    const QString name = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    if (m_section == Section::Audio)
        parseAudioLine(line, name, value);
    else if (m_section != Section::Other)
        parseVideoLine(line, value);
}

void MediaInfoAnalyser::parseVideoLine(const QString &line, const QString &value)
{
    if (line.startsWith(QLatin1String("Encoding settings"))) {
        emit x264Settings(translateEncodingSettings(value));
        return;
    }
    if (line.startsWith(QLatin1String("Format profile"))) {
        emit avcProfileLevel(value);
        return;
    }
    if (line.startsWith(QLatin1String("Format settings, CABAC"))) {
        emit cabac(value == QLatin1String("Yes"));
        return;
    }
    // MediaInfo 23 writes "Reference frames" where older versions wrote "ReFrames".
    if (line.startsWith(QLatin1String("Format settings, ReFrames")) ||
        line.startsWith(QLatin1String("Format settings, Reference frames"))) {
        const int frames = number(value);
        if (frames > 0)
            emit refframes(frames);
        return;
    }
    if (line.startsWith(QLatin1String("Format settings, GOP"))) {
        const QStringList parts = value.split(QLatin1Char(','));
        if (parts.size() == 2) {
            emit minKeyInt(stripped(parts.at(0), QStringLiteral("M=")));
            emit maxKeyInt(stripped(parts.at(1), QStringLiteral("N=")));
        } else {
            const QString first = parts.first().trimmed();
            if (first.startsWith(QLatin1String("M=")))
                emit minKeyInt(stripped(first, QStringLiteral("M=")));
            else if (first.startsWith(QLatin1String("N=")))
                emit maxKeyInt(stripped(first, QStringLiteral("N=")));
        }
    }
    if (line.startsWith(QLatin1String("Pixel aspect ratio"))) {
        if (!value.contains(QLatin1Char('/')))
            emit aspectRatio(QLocale::c().toDouble(QString(value).remove(QLatin1Char(' ')).trimmed()));
        return;
    }
    if (line.startsWith(QLatin1String("Scan type")) && line.endsWith(QLatin1String("Interlaced"))) {
        m_scan = QStringLiteral("MBAFF");
        return;
    }
    if (line.startsWith(QLatin1String("Scan order"))) {
        if (value == QLatin1String("Top Field First") || value == QLatin1String("TFF"))
            m_scan = QStringLiteral("TFF");
        else if (value == QLatin1String("Bottom Field First") || value == QLatin1String("BFF"))
            m_scan = QStringLiteral("BFF");
    }
    if (line.startsWith(QLatin1String("Frame rate mode")) && value == QLatin1String("VFR"))
        m_vfr = true;
}

void MediaInfoAnalyser::setAudioFormat(const QString &format)
{
    m_audioFormat = format;
    emit audioFormat(format);
}

void MediaInfoAnalyser::parseAudioLine(const QString &line, const QString &name, const QString &value)
{
    // Only the plain "Format" property: MediaInfo 23 adds "Format_AdditionalFeatures" and the like.
    if (name == QLatin1String("Format")) {
        m_mpegAudio = value == QLatin1String("MPEG Audio");
        if (!m_mpegAudio)
            setAudioFormat(value);
        return;
    }
    if (line.startsWith(QLatin1String("Format profile"))) {
        if (value == QLatin1String("High efficiency AAC@L2")) {
            setAudioFormat(QStringLiteral("he-aac"));
        } else if (m_audioFormat.contains(QLatin1String("DTS"), Qt::CaseInsensitive) &&
                   (value == QLatin1String("MA / Core") || value == QLatin1String("ES") ||
                    value == QLatin1String("MA"))) {
            setAudioFormat(QStringLiteral("dts-hd"));
        } else if (m_mpegAudio && value.startsWith(QLatin1String("Layer "))) {
            // MediaInfo 23 names the MPEG audio layer here instead of in a "Codec" line.
            const QString layer = value.mid(6).trimmed();
            if (layer == QLatin1String("1") || layer == QLatin1String("2") || layer == QLatin1String("3")) {
                m_mpegAudio = false;
                setAudioFormat(QStringLiteral("mp") + layer);
            }
        }
        return;
    }
    if (line.startsWith(QLatin1String("Codec")) && !line.startsWith(QLatin1String("Codec ID")) &&
        m_audioFormat.isEmpty()) {
        QString codec = value;
        if (codec.startsWith(QLatin1String("MPA1L"))) {
            codec = codec.startsWith(QLatin1String("MPA1L1"))   ? QStringLiteral("mp1")
                    : codec.startsWith(QLatin1String("MPA1L2")) ? QStringLiteral("mp2")
                                                                : QStringLiteral("mp3");
        }
        m_audioFormat = codec;
        emit audioFormat(codec.toLower());
        return;
    }
    const bool oldForm = line.startsWith(QLatin1String("Bitrate")) && line.endsWith(QLatin1String("Kbps"));
    const bool newForm = line.startsWith(QLatin1String("Bit rate")) && line.endsWith(QLatin1String(" kb/s"));
    if (oldForm || newForm) {
        QString kbits = value.left(value.indexOf(QLatin1Char('k'), 0, Qt::CaseInsensitive));
        // Thousands are grouped with blanks ("1 509 kb/s"); small rates carry a decimal ("70.1 kb/s").
        kbits.remove(QLatin1Char(' '));
        kbits.remove(QChar(0x00A0));
        emit averageBitrate(static_cast<int>(QLocale::c().toDouble(kbits)));
    }
}

void MediaInfoAnalyser::mediainfoFinished(int exitState, QProcess::ExitStatus status)
{
    if (!m_pending.isEmpty()) {
        const QString tail = QString::fromUtf8(m_pending);
        m_pending.clear();
        parseLine(tail);
    }
    const bool crashed = exitState < 0 || status == QProcess::CrashExit;
    if (!crashed) {
        emit interlaced(m_scan);
        // A source without audio has no audio header to report the frame-rate mode at.
        if (!m_frameRateModeSent && m_sawReport)
            emit frameRateMode(m_vfr);
    }
    emit enableGui(true);
    if (crashed) {
        emit sendInfos(tr("MediaInfo crashed: %1 - %2").arg(exitState).arg(int(status)));
        emit finished(-1);
        return;
    }
    if (!m_sawReport) {
        emit sendInfos(tr("MediaInfo gave no report for %1.").arg(m_process->arguments().value(1)));
        emit finished(-1);
        return;
    }
    emit finished(0);
}

void MediaInfoAnalyser::mediainfoError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    emit sendInfos(
        tr("mediainfo could not be started (%1): %2").arg(m_process->program(), m_process->errorString()));
    emit enableGui(true);
    emit finished(-1);
}
