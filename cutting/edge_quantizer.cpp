#include "cutting/edge_quantizer.h"

#include <QtGlobal>

#include <climits>
#include <cmath>

int edgeQuantizer(double sourceQp, double bitsPerSample)
{
    if (sourceQp < 0)
        return -1;
    // Measured on clean, synthetic and grainy sources: what decides how close a re-encoded frame
    // comes to the decoded source frame is how dense its residual is, and what the source spends
    // per sample at its quantizer (bits halve every 6 QP) tells that. Dense grain needs about
    // QP 17 for 42 dB, smooth content reaches it well above QP 20. Never more than 12 below the
    // source (the bit rate); never less than 2 below it (the quality) unless that is above 20, where
    // even dense grain keeps 42 dB: with adaptive quantization the picture's first macroblock, whose
    // quantizer the slice carries, can sit far below the picture's own.
    double qp = sourceQp - 8;
    if (bitsPerSample > 0) {
        const double density = bitsPerSample * std::pow(2.0, (sourceQp - 28) / 6);
        qp = qBound(sourceQp - 12, 19 - 2 * std::log2(density / 0.3), qMax(sourceQp - 2, 20.0));
    }
    return qBound(1, int(std::lround(qp)), 51);
}

bool losslessEdge(bool transformBypass, int highestSliceQp, int bitDepth)
{
    return transformBypass && highestSliceQp > INT_MIN && highestSliceQp <= -6 * (qMax(8, bitDepth) - 8);
}
