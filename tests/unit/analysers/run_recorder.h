#pragma once

#include "common/source_info.h"
#include "runners/tool_runner.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QtTest>

#include <type_traits>

// What one run of a tool runner (or of an analyser with the same signals) reports: its information
// lines, progress values and results.
class RunRecorder : public QObject
{
public:
    template <typename Runner> explicit RunRecorder(Runner *runner)
    {
        connect(runner, &Runner::sendInfos, this, [this](const QString &text) { infos << text; });
        if constexpr (std::is_base_of_v<ToolRunner, Runner>)
            connect(runner, &Runner::progress, this, [this](int value) { progress << value; });
        connect(runner, &Runner::finished, this, [this](int state) { results << state; });
    }
    bool wait(int timeoutMs = 120000)
    {
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, timeoutMs);
    }

    QStringList infos;
    QList<int> progress;
    QList<int> results;
};

// Runs an analysis to its end; info gets what it found when it succeeded. The results it ended
// with, or none when it did not end in time.
template <typename Analyser>
QList<int> analyseToEnd(Analyser *analyser, const QString &file, SourceInfo *info,
                        RunRecorder **recorder = nullptr)
{
    auto *run = new RunRecorder(analyser);
    run->setParent(analyser);
    if (recorder)
        *recorder = run;
    analyser->analyse(file);
    if (!run->wait())
        return {};
    analyser->fill(info);
    return run->results;
}
