#pragma once

#include "analysers/tool_analyser.h"
#include "common/source_info.h"
#include "runners/tool_call.h"

#include <climits>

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

// Runs our h264_parse over a raw H.264 stream and reads the parameter-set values the
// re-encode must reproduce when the source's encoder settings are unknown.
class H264Parser : public ToolAnalyser
{
    Q_OBJECT

public:
    explicit H264Parser(QObject *parent = nullptr);

    // Ends at once with finished(-1) when rawStream is no file. slices: also read the quantizer
    // of every slice.
    void analyse(const QString &rawStream, bool slices = false);
    ToolCall createCall(const QString &input) const;
    // After finished(0): the last value of each field in the stream; valid is false when the
    // stream had none of them.
    StreamParameters parameters() const { return m_parameters; }
    // After a run with slices: the quantizers of the pictures' first slices.
    const SliceQuantizers &quantizers() const { return m_quantizers; }

private:
    void readLine(const QString &line) override;
    void readErrorLine(const QString &line) override;
    int analysisResult(int exitCode) override;

    StreamParameters m_parameters;
    SliceQuantizers m_quantizers;
    int m_sliceType = 0;
    bool m_firstSlice = true; // the slice being read starts a picture
    bool m_slices = false;
    QString m_firstError;
};
