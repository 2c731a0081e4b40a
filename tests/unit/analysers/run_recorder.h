#pragma once

#include "runners/tool_runner.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QtTest>

// What one run of a tool runner reports: its information lines, progress values and results.
class RunRecorder : public QObject
{
public:
    explicit RunRecorder(ToolRunner *runner)
    {
        connect(runner, &ToolRunner::sendInfos, this, [this](const QString &text) { infos << text; });
        connect(runner, &ToolRunner::progress, this, [this](int value) { progress << value; });
        connect(runner, &ToolRunner::finished, this, [this](int state) { results << state; });
    }
    bool wait(int timeoutMs = 120000)
    {
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, timeoutMs);
    }

    QStringList infos;
    QList<int> progress;
    QList<int> results;
};
