#pragma once

#include "runners/mkv_extract_runner.h"

class QIODevice;

// Extracts the tags of a Matroska file as mkvextract writes them (XML), and picks out those of
// one track in the form mkvmerge's "--tags TID:file" reads, or those of the segment.
class MkvTagExtractor : public MkvExtractRunner
{
    Q_OBJECT

public:
    explicit MkvTagExtractor(QObject *parent = nullptr);

    void extract(const QString &source, const QString &output);
    ToolCall createCall(const QString &source, const QString &output) const;

    // The tags of xml that target the track trackUid, without that target (mkvmerge sets the new
    // track's own) and without the statistics mkvmerge writes itself; empty when there are none.
    // A document that is no tag list, or too large, gives nothing and a reason in *error.
    static QByteArray trackTags(const QByteArray &xml, const QString &trackUid, QString *error = nullptr);
    // The tags of xml that target no track, edition, chapter or attachment (the segment's, for
    // mkvmerge's "--global-tags"), with their target type; empty when there are none. Refused as
    // trackTags refuses.
    static QByteArray globalTags(const QByteArray &xml, QString *error = nullptr);
    // The tags as written, read up to one byte past the size the two above take, so that a larger
    // list is refused by them rather than cut short.
    static QByteArray readWritten(QIODevice &file);
};
