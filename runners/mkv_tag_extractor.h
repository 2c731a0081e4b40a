#pragma once

#include "runners/mkv_extract_runner.h"

// Extracts the tags of a source into an XML file, and picks out those of one track.
class MkvTagExtractor : public MkvExtractRunner
{
    Q_OBJECT

public:
    explicit MkvTagExtractor(QObject *parent = nullptr);

    void extract(const QString &source, const QString &output);

    // The tags of tagsXml that target the track with uid, as a tags file for that track alone (their
    // track targets removed, as mkvmerge's "--tags" wants them); empty when there are none or the
    // XML cannot be read.
    static QByteArray tagsOfTrack(const QByteArray &tagsXml, const QString &uid);
};
