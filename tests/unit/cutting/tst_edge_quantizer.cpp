// The edge quantizer against figures measured on real sources (bits per luma sample of the group,
// the picture quantizer of its P slices) and the bounds that keep its bits and quality near the
// source's.
#include "cutting/edge_quantizer.h"

#include <QtTest>

#include <climits>

class TestEdgeQuantizer : public QObject
{
    Q_OBJECT

private slots:
    void quantizer_data()
    {
        QTest::addColumn<double>("sourceQp");
        QTest::addColumn<double>("bitsPerSample");
        QTest::addColumn<int>("qp");
        QTest::newRow("clean testsrc2 at crf 23: from the density") << 27.6 << 0.115 << 22;
        QTest::newRow("mandelbrot, first macroblock low: up to 20") << 20.0 << 0.154 << 20;
        QTest::newRow("grain at crf 26: at most 12 below the source") << 32.0 << 1.8 << 20;
        QTest::newRow("grain at crf 18: from the density") << 24.0 << 2.5 << 14;
        QTest::newRow("nearly static at a coarse quantizer: at most 12 below too") << 40.0 << 0.01 << 28;
        QTest::newRow("no bit count: 8 below the source") << 30.0 << 0.0 << 22;
        QTest::newRow("no quantizer") << -1.0 << 0.5 << -1;
    }
    void quantizer()
    {
        QFETCH(double, sourceQp);
        QFETCH(double, bitsPerSample);
        QFETCH(int, qp);
        QCOMPARE(edgeQuantizer(sourceQp, bitsPerSample), qp);
    }

    // Lossless edges for slices that are lossless: transform bypass and the lowest quantizer.
    void lossless_data()
    {
        QTest::addColumn<bool>("transformBypass");
        QTest::addColumn<int>("highestSliceQp");
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("x264 --qp 0") << true << 0 << 8 << true;
        QTest::newRow("x264 --qp 0 at 10 bits") << true << -12 << 10 << true;
        QTest::newRow("bit depth unknown") << true << 0 << 0 << true;
        QTest::newRow("transform bypass, lossy slices") << true << 1 << 8 << false;
        QTest::newRow("10 bits at 8-bit lossless quantizer: lossy") << true << 0 << 10 << false;
        QTest::newRow("no transform bypass: QP 0 is lossy") << false << 0 << 8 << false;
        QTest::newRow("no slices read") << true << INT_MIN << 8 << false;
    }
    void lossless()
    {
        QFETCH(bool, transformBypass);
        QFETCH(int, highestSliceQp);
        QFETCH(int, bitDepth);
        QFETCH(bool, lossless);
        QCOMPARE(losslessEdge(transformBypass, highestSliceQp, bitDepth), lossless);
    }
};

QTEST_GUILESS_MAIN(TestEdgeQuantizer)
#include "tst_edge_quantizer.moc"
