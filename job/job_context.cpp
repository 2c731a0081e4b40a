#include "job/job_context.h"

#include <cmath>

QString JobContext::scanOrder() const
{
    const QString chosen = settings.scanOrder;
    if (!chosen.isEmpty() && chosen != QLatin1String("auto"))
        return chosen;
    const QString analysed = source.scanType;
    // MBAFF streams are cut as top field first.
    if (analysed == QLatin1String("MBAFF"))
        return QStringLiteral("tff");
    if (analysed.isEmpty())
        return QStringLiteral("progressive");
    return analysed;
}

bool JobContext::interlacedFields() const
{
    const QString analysed = source.scanType;
    return !analysed.isEmpty() && analysed != QLatin1String("progressive") &&
           analysed != QLatin1String("MBAFF");
}

EncoderSettings JobContext::encoderSettings() const
{
    EncoderSettings settings;
    settings.profileLevel = source.profileLevel;
    settings.x264Settings = source.x264Settings;
    settings.cabac = source.cabac;
    settings.refFrames = source.parameters.valid ? source.parameters.refFrames : source.refFrames;
    settings.scanOrder = scanOrder();
    settings.weightedP = source.parameters.weightedP;
    settings.weightedB = source.parameters.weightedB;
    settings.bFrames = source.parameters.bFrames;
    settings.qpMin = source.parameters.qpMin;
    settings.chromaOffset = source.parameters.chromaOffset;
    settings.minKeyInt = source.minKeyInt;
    settings.maxKeyInt = source.maxKeyInt;
    settings.averageKeyFrameDistance = source.averageKeyFrameDistance();
    settings.fps = source.fps();
    settings.aspectRatio = source.aspectRatio;
    settings.parameters = source.parameters;
    return settings;
}

EncoderSettings JobContext::encoderSettings(int piece) const
{
    EncoderSettings settings = encoderSettings();
    const EdgeSource edge = edgeSources.value(piece);
    if (edge.qp < 0)
        return settings;
    // Measured on clean, synthetic and grainy sources: a constant quantizer eight below the
    // source's P slices keeps re-encoded frames at 42 dB or more against the source's decoded
    // frames, but grain needs finer steps. What the source spends per sample at its quantizer
    // (bits halve every 6 QP) tells how much detail each step must keep: about one step more
    // for every doubling above a quarter bit per sample at QP 28.
    int below = 8;
    const int samples = source.parameters.frameSamples();
    if (samples > 0 && edge.bitsPerFrame > 0) {
        const double bitsPerSample = edge.bitsPerFrame / samples * std::pow(2.0, (edge.qp - 28) / 6);
        below += qBound(0, int(std::lround(std::log2(bitsPerSample / 0.25))), 5);
    }
    settings.qp = qBound(1, int(std::lround(edge.qp)) - below, 51);
    return settings;
}
