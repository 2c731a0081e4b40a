#pragma once

#include "common/source_info.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <climits>
#include <memory>

// The quantizers of a stream's pictures by slice type (0 P, 1 B, 2 I, as slice_type % 5): of the
// first slice of each picture, as x264 gives every slice the quantizer of its first macroblock and
// only the first one's (the picture's corner) is placed alike whatever the slice count.
struct SliceQuantizers
{
    qint64 sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    int highest = INT_MIN; // the highest quantizer of all

    void add(int sliceType, int qp);
    // -1 without slices of that type.
    double average(int sliceType) const;
    // The average on the P slices' scale: P when there are P slices, else I raised by ipOffset
    // or B lowered by pbOffset; -1 without slices.
    double pScale(double ipOffset, double pbOffset) const;
    int slices() const { return count[0] + count[1] + count[2]; }
};

// Reads the parameter-set values the re-encode must reproduce when the source's encoder settings are
// unknown from a raw H.264 stream, in this process but off the calling thread: analyse() returns at
// once, and finished(0) or finished(-1), with failure() saying why, follows through the event loop.
// One run at a time.
class H264Parser : public QObject
{
    Q_OBJECT

public:
    explicit H264Parser(QObject *parent = nullptr);
    // Stops a run and waits for its end.
    ~H264Parser() override;

    // Ends with finished(-1) when rawStream is no file. slices: also read the quantizer of every slice.
    void analyse(const QString &rawStream, bool slices = false);
    bool isRunning() const { return m_running; }
    // Stops the run: it ends with finished(-1) soon after.
    void abort();

    // Why the last run failed; empty after a success.
    QString failure() const { return m_failure; }
    // After finished(0): the last value of each field in the stream; valid is false when the
    // stream had none of them.
    StreamParameters parameters() const { return m_parameters; }
    // After a run with slices: the quantizers of the pictures' first slices.
    const SliceQuantizers &quantizers() const { return m_quantizers; }

    struct Result
    {
        StreamParameters parameters;
        SliceQuantizers quantizers;
        QStringList errors; // one line per fault, in stream order
        bool stopped = false;
    };

signals:
    void sendInfos(const QString &text);
    void finished(int state);

private:
    void end(const Result &result);

    std::unique_ptr<QThread> m_work;
    std::atomic<bool> m_stop{false};
    bool m_running = false;
    QString m_path;
    QString m_failure;
    StreamParameters m_parameters;
    SliceQuantizers m_quantizers;
};
