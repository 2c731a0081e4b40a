/*
 * Measures decoded pictures over their visible samples. planesOf gives each plane's size in
 * samples plus the sample width and depth, or no planes for formats it cannot read.
 * shapeDifference tells whether two frames can be compared at all. identical, psnr and pictureHash
 * then walk the same rows, reading only rowBytes from each row start, so the padding up to
 * linesize is never touched.
 */
#include "verify/frame_comparison.h"

#include "verify/fast_hash.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <QVector>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct Plane
{
    int width = 0; // in samples
    int height = 0;
};

// The planes of a planar YUV frame; empty for formats we cannot measure.
QVector<Plane> planesOf(const AVFrame *frame, int *bytesPerSample, int *depth)
{
    // Palette, bitstream, packed and deeper-than-16-bit formats give no planes, and every caller
    // treats that as not measurable.
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) || descriptor->comp[0].depth > 16)
        return {};
    *depth = descriptor->comp[0].depth;
    *bytesPerSample = *depth > 8 ? 2 : 1;
    const int count = av_pix_fmt_count_planes(AVPixelFormat(frame->format));
    QVector<Plane> planes;
    for (int p = 0; p < count; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int shiftX = chroma ? descriptor->log2_chroma_w : 0;
        const int shiftY = chroma ? descriptor->log2_chroma_h : 0;
        // Negating, shifting and negating again rounds up under the arithmetic shift, so a
        // 1919-wide 4:2:0 frame has chroma planes 960 wide. Planes other than 1 and 2, such as
        // alpha, keep the full size.
        planes << Plane{-((-frame->width) >> shiftX), -((-frame->height) >> shiftY)};
    }
    return planes;
}

// Sums of squared differences in fixed blocks, which the compiler turns into vector code.
template <typename Sample, typename Block>
quint64 squaredError(const uint8_t *rowA, const uint8_t *rowB, int width)
{
    // Each block sum fits its type: 16 × 255² is about 1.04 million for 8-bit samples, which fits
    // in qint32, while 16 × 65535² needs qint64.
    const int blockSize = 16;
    quint64 sum = 0;
    int x = 0;
    for (; x + blockSize <= width; x += blockSize) {
        Sample a[blockSize];
        Sample b[blockSize];
        // memcpy lets 16-bit samples be read from byte pointers at any alignment.
        std::memcpy(a, rowA + x * sizeof(Sample), sizeof a);
        std::memcpy(b, rowB + x * sizeof(Sample), sizeof b);
        Block block = 0;
        for (int i = 0; i < blockSize; ++i) {
            const Block d = Block(a[i]) - Block(b[i]);
            block += d * d;
        }
        sum += quint64(block);
    }
    // This loop handles the remaining samples when the width is not a multiple of 16.
    for (; x < width; ++x) {
        Sample a;
        Sample b;
        std::memcpy(&a, rowA + x * sizeof(Sample), sizeof a);
        std::memcpy(&b, rowB + x * sizeof(Sample), sizeof b);
        const qint64 d = qint64(a) - qint64(b);
        sum += quint64(d * d);
    }
    return sum;
}

} // namespace

QString FrameComparison::shapeDifference(const AVFrame *a, const AVFrame *b)
{
    if (a->width != b->width || a->height != b->height)
        return QStringLiteral("%1x%2 against %3x%4")
            .arg(a->width)
            .arg(a->height)
            .arg(b->width)
            .arg(b->height);
    if (a->format != b->format)
        return QStringLiteral("pixel format %1 against %2")
            .arg(QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(a->format))),
                 QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(b->format))));
    int bytes = 0;
    int depth = 0;
    if (planesOf(a, &bytes, &depth).isEmpty())
        return QStringLiteral("pixel format %1 cannot be compared")
            .arg(QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(a->format))));
    return {};
}

bool FrameComparison::identical(const AVFrame *a, const AVFrame *b)
{
    int bytes = 0;
    int depth = 0;
    const QVector<Plane> planes = planesOf(a, &bytes, &depth);
    for (int p = 0; p < planes.size(); ++p) {
        const size_t rowBytes = size_t(planes.at(p).width) * bytes;
        for (int y = 0; y < planes.at(p).height; ++y) {
            if (std::memcmp(a->data[p] + y * a->linesize[p], b->data[p] + y * b->linesize[p], rowBytes) != 0)
                return false;
        }
    }
    // An unmeasurable format has no planes, so it counts as not identical even though no row was
    // compared.
    return !planes.isEmpty();
}

double FrameComparison::psnr(const AVFrame *a, const AVFrame *b)
{
    int bytes = 0;
    int depth = 0;
    const QVector<Plane> planes = planesOf(a, &bytes, &depth);
    if (planes.isEmpty())
        return 0;
    quint64 sum = 0;
    quint64 samples = 0;
    for (int p = 0; p < planes.size(); ++p) {
        const Plane &plane = planes.at(p);
        for (int y = 0; y < plane.height; ++y) {
            const uint8_t *rowA = a->data[p] + y * a->linesize[p];
            const uint8_t *rowB = b->data[p] + y * b->linesize[p];
            sum += bytes == 1 ? squaredError<quint8, qint32>(rowA, rowB, plane.width)
                              : squaredError<quint16, qint64>(rowA, rowB, plane.width);
        }
        samples += quint64(plane.width) * plane.height;
    }
    // With no difference at all the result is infinity, which dbText writes as "identical".
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    // PSNR = 10·log10(peak²·samples / squared error), with a peak of 255 for 8-bit samples; a mean
    // squared error of 1 gives about 48.1 dB.
    const double peak = double((1 << depth) - 1);
    return 10.0 * std::log10(peak * peak * double(samples) / double(sum));
}

QByteArray FrameComparison::pictureHash(const AVFrame *frame)
{
    int bytes = 0;
    int depth = 0;
    const QVector<Plane> planes = planesOf(frame, &bytes, &depth);
    FastHash hash;
    // The format and size go in first, so equal bytes in pictures of different shape hash apart.
    // For an unmeasurable format, only these three values are hashed.
    const int shape[] = {frame->format, frame->width, frame->height};
    hash.addData(reinterpret_cast<const char *>(shape), sizeof shape);
    for (int p = 0; p < planes.size(); ++p) {
        const size_t rowBytes = size_t(planes.at(p).width) * bytes;
        for (int y = 0; y < planes.at(p).height; ++y)
            hash.addData(frame->data[p] + y * frame->linesize[p], rowBytes);
    }
    return hash.result();
}
