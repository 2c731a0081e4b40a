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
    settings.bitDepth = source.bitDepth > 8 ? source.bitDepth : 8;
    settings.parameters = source.parameters;
    return settings;
}

EncoderSettings JobContext::encoderSettings(int piece) const
{
    EncoderSettings settings = encoderSettings();
    const EdgeSource edge = edgeSources.value(piece);
    if (edge.qp < 0)
        return settings;
    // Measured on clean, synthetic and grainy sources: what decides how close a re-encoded frame
    // comes to the decoded source frame is how dense its residual is, and what the source spends
    // per sample at its quantizer (bits halve every 6 QP) tells that. Dense grain needs about
    // QP 17 for 42 dB, smooth content reaches it well above QP 20. Never more than 12 below the
    // source's P slices (the bit rate), never less than 2 below them (the quality).
    double qp = edge.qp - 8;
    const int samples = source.parameters.frameSamples();
    if (samples > 0 && edge.bitsPerFrame > 0) {
        const double density = edge.bitsPerFrame / samples * std::pow(2.0, (edge.qp - 28) / 6);
        qp = qBound(edge.qp - 12, 19 - 2 * std::log2(density / 0.3), edge.qp - 2);
    }
    settings.qp = qBound(1, int(std::lround(qp)), 51);
    return settings;
}
