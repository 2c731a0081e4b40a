#pragma once

#include "ffmpeg/mp4_track_check.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Writes a finished Matroska cut as MP4, M4V or MOV (the flavour chosen by the output's name) by
// stream copy in this process: every packet bit for bit at its own time, text subtitles as mov_text,
// the tracks in their order with their languages, names (as handler names), default and forced
// flags, the chapters and the global tags; the index (moov) in front of the media data. H.264 keeps
// the configuration record of the Matroska track and goes in as "avc1"; when a packet carries
// parameter sets that record does not hold (edges re-encoded with other settings), as "avc3", whose
// readers take the sets in band. The file is written under a hidden name beside the output and
// renamed only when whole; a failure or an abort leaves nothing behind, and an existing output is
// never replaced.
class Mp4Writer
{
public:
    enum class Result : char
    {
        Written,
        Failed, // error() says why
        Cancelled,
    };
    // Percent done, 0..100, called when it changes.
    using Progress = std::function<void(int percent)>;

    Mp4Writer(const QString &input, const QString &output);

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Read between packets and while the index is moved to the front.
    void setCancel(const std::atomic<bool> *cancel) { m_cancel = cancel; }
    // The display matrix of the video, in degrees clockwise, for a source whose rotation the
    // Matroska file does not carry; without it the input's own display matrix, if any, is kept.
    void setRotation(int degrees)
    {
        m_rotation = degrees;
        m_hasRotation = true;
    }

    // A global tag to write instead of the input's (the original source's creation_time, which the
    // Matroska file, dated when it was muxed, has lost); an empty value leaves the tag out.
    void setTag(const QString &key, const QString &value) { m_tags.append({key, value}); }

    Result write();

    QString error() const { return m_error; }
    // What the muxer said besides (not fatal), and the attachments left out.
    QStringList warnings() const { return m_warnings; }
    // The sample entry the video went into: "avc1", "avc3", or empty without H.264.
    QString videoSampleEntry() const { return m_sampleEntry; }

private:
    friend class Mp4WriterRun;
    void report(int percent);
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    const QString m_input;
    const QString m_output;
    Progress m_progress;
    const std::atomic<bool> *m_cancel = nullptr;
    int m_rotation = 0;
    bool m_hasRotation = false;
    QList<QPair<QString, QString>> m_tags;
    int m_lastPercent = -1;
    QString m_error;
    QStringList m_warnings;
    QString m_sampleEntry;
};
