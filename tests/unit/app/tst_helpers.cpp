/*
 * Checks the frame-rate helpers: the table that fillFrameRateTable builds once before any test,
 * and the fraction string fpsToRational returns for sample rates.
 */
#include "app/helpers.h"

#include <QtTest>

class TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fillFrameRateTable(); }

    void rateTable() { QCOMPARE(frameRateTableSize(), 145); }

    void fpsToRational_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("expected");
        // Both spellings of the NTSC-like rate map to the same fraction, 24000/1001.
        QTest::newRow("23.976") << 23.976 << "24000/1001";
        QTest::newRow("23.976023976") << 23.976023976 << "24000/1001";
        QTest::newRow("25") << 25.0 << "25000/1000";
        QTest::newRow("50") << 50.0 << "5000000/100000";
        QTest::newRow("47.952") << 47.952 << "4795200/100000";
        // Expected to fall back to 1/1, for a rate just above 1 as well as for zero.
        QTest::newRow("1.00005") << 1.00005 << "1/1";
        QTest::newRow("0") << 0.0 << "1/1";
    }
    void fpsToRational()
    {
        QFETCH(double, fps);
        QFETCH(QString, expected);
        QCOMPARE(::fpsToRational(fps), expected);
    }
};

QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
