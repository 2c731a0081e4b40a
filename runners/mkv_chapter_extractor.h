#pragma once

#include "runners/mkv_extract_runner.h"

// Extracts the chapters of a Matroska file as mkvextract writes them (XML). A file without
// chapters leaves no output file.
class MkvChapterExtractor : public MkvExtractRunner
{
    Q_OBJECT

public:
    explicit MkvChapterExtractor(QObject *parent = nullptr);

    void extract(const QString &source, const QString &output);
    ToolCall createCall(const QString &source, const QString &output) const;
};
