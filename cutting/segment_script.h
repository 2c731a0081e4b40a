#pragma once

#include "common/scan_order.h"

#include <QCoreApplication>
#include <QStringList>

// The frame-server script of one piece to re-encode: open the piece, state its field
// order, select the frames to keep.
class SegmentScript
{
    Q_DECLARE_TR_FUNCTIONS(SegmentScript)

public:
    // tempFolder, the base name of source and ".avs".
    static QString pathFor(const QString &source, const QString &tempFolder);
    // The field-order line: "AssumeTFF()", "AssumeBFF()" or empty.
    static QString fieldOrderLine(ScanOrder scanOrder);
    // The script lines; a path holding a double quote is written as a triple-quoted string.
    // Empty, with *error set, when a path cannot be written into a script string at all.
    static QStringList lines(const QString &source, const QString &lastLine, ScanOrder scanOrder,
                             const QString &pluginPath, QString *error);
};
