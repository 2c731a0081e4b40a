#pragma once

#include <QByteArray>
#include <QString>

struct AVFrame;

// Compares two decoded pictures plane by plane, over the visible samples only.
class FrameComparison
{
public:
    // Empty when both frames have the same size and pixel format, else why not.
    static QString shapeDifference(const AVFrame *a, const AVFrame *b);
    // Both must have the same shape.
    static bool identical(const AVFrame *a, const AVFrame *b);
    // PSNR in dB over every sample of every plane; infinity for identical frames.
    static double psnr(const AVFrame *a, const AVFrame *b);
    // A hash of the visible samples and the pixel format: equal hashes, identical pictures.
    static QByteArray pictureHash(const AVFrame *frame);
};
