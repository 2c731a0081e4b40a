#pragma once

#include "runners/mkv_merge_runner.h"

// Copies a source that is not Matroska (MP4, MOV) losslessly into a Matroska file in the job's
// folder with one plain mkvmerge call, so that the Matroska tools the job drives can read it.
class MkvWorkingCopy : public MkvMergeRunner
{
    Q_OBJECT

public:
    explicit MkvWorkingCopy(QObject *parent = nullptr);

    void copy(const QString &input, const QString &output);

protected:
    void handleLine(const QString &) override {}
};
