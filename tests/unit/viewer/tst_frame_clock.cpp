/*
 * Tests FrameClock, which maps frame numbers to millisecond times and back for a rational frame
 * rate, formats times as text, and reads what is typed into the jump field as a frame number or a
 * time. The round-trip test walks 200000 frames at common and large rates and demands that each
 * frame's start time reads back as that frame. parseJump cases run against a 25 fps video of 1500
 * frames, and a clock without a rate still accepts plain frame numbers.
 */
#include "viewer/frame_clock.h"

#include <QtTest>

class TestFrameClock : public QObject
{
    Q_OBJECT

private slots:
    void shownTimesLeadBackToTheirFrames_data()
    {
        QTest::addColumn<qint64>("num");
        QTest::addColumn<qint64>("den");
        QTest::newRow("25") << qint64(25) << qint64(1);
        // Rates given as numerator and denominator, as 24000/1001 here.
        QTest::newRow("NTSC film") << qint64(24000) << qint64(1001);
        QTest::newRow("NTSC video") << qint64(30000) << qint64(1001);
        QTest::newRow("59.94") << qint64(60000) << qint64(1001);
        // The numerator does not fit a signed 32-bit int, so the conversions are exercised with
        // 64-bit parts.
        QTest::newRow("32-bit parts") << qint64(4294967291) << qint64(100000000);
    }
    void shownTimesLeadBackToTheirFrames()
    {
        QFETCH(qint64, num);
        QFETCH(qint64, den);
        const FrameClock clock(Rational(num, den));
        // Two hours and more, and the far end of an int frame number.
        for (qint64 frame = 0; frame < 200000; ++frame) {
            // The millisecond at which the frame is shown; reading it back has to land on the same
            // frame, not its neighbour.
            const qint64 ms = clock.frameStartMs(frame);
            if (clock.frameAtMs(ms) != frame)
                QFAIL(qPrintable(QStringLiteral("frame %1 shown at %2 ms reads back as %3")
                                     .arg(frame)
                                     .arg(ms)
                                     .arg(clock.frameAtMs(ms))));
        }
        // One below the largest 32-bit int, to reach the far end of an int frame number.
        const qint64 far = 2147483646;
        QCOMPARE(clock.frameAtMs(clock.frameStartMs(far)), far);
        // Between two frame starts the earlier frame is on screen.
        QCOMPARE(clock.frameAtMs(clock.frameStartMs(1000) + 1), qint64(1000));
    }

    void timeTexts()
    {
        // Milliseconds as hh:mm:ss.mmm: 3723456 ms is 1 h 2 min 3 s 456 ms, and 360000000 ms is
        // 100 hours, so the hour field widens past two digits.
        QCOMPARE(FrameClock::timeText(0), QStringLiteral("00:00:00.000"));
        QCOMPARE(FrameClock::timeText(3723456), QStringLiteral("01:02:03.456"));
        QCOMPARE(FrameClock::timeText(360000000), QStringLiteral("100:00:00.000"));
        // 10040 ms as seconds with three decimals.
        QCOMPARE(FrameClock::secondsText(10040), QStringLiteral("10.040 s"));
        const FrameClock ntsc(Rational(24000, 1001));
        // At 24000/1001 fps frame 3 starts at 3 × 1001 / 24 = 125.125 ms, shown as .125; frame 24
        // starts at exactly 1001 ms.
        QCOMPARE(ntsc.frameTimeText(3), QStringLiteral("00:00:00.125"));
        QCOMPARE(ntsc.frameTimeText(24), QStringLiteral("00:00:01.001"));
    }

    // A 60-second video at 25 frames per second: frames 0..1499.
    void parseJump_data()
    {
        // Each row: the typed text, the expected frame (-1 on error) and the expected error text
        // (empty on success).
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("error");
        QTest::newRow("frame") << "250" << 250 << "";
        QTest::newRow("frame with blanks") << " 42 " << 42 << "";
        // Digits alone are a frame number whatever the leading zeros.
        QTest::newRow("leading zeros are a frame") << "0001000" << 1000 << "";
        // At 25 fps, 10 s is frame 250.
        QTest::newRow("hh:mm:ss.mmm") << "00:00:10.000" << 250 << "";
        QTest::newRow("h:mm:ss") << "0:00:10" << 250 << "";
        QTest::newRow("mm:ss") << "00:10" << 250 << "";
        // 10.5 s × 25 = 262.5, so frame 262, the one on screen then.
        QTest::newRow("mm:ss.m") << "0:10.5" << 262 << "";
        // A comma works as the decimal mark: 10.04 s × 25 = 251.
        QTest::newRow("comma fraction") << "00:10,04" << 251 << "";
        // 10.039 s × 25 = 250.975, still frame 250.
        QTest::newRow("between frames") << "00:00:10.039" << 250 << "";
        // 59.96 s × 25 = 1499, the last frame.
        QTest::newRow("last frame by time") << "00:59.960" << 1499 << "";
        // 12.5 s × 25 = 312.5, so frame 312.
        QTest::newRow("seconds") << "12.5s" << 312 << "";
        // The suffix may follow a blank and be capital: 12 s × 25 = 300.
        QTest::newRow("seconds, blank, capital") << "12 S" << 300 << "";
        // A count of 1500 means frames 0 to 1499.
        QTest::newRow("last frame + 1")
            << "1500" << -1 << "Frame 1500 does not exist: the last frame is 1499.";
        // 60 s is the end itself; a frame would start there only if there were 1500 or more.
        QTest::newRow("end of the video")
            << "01:00" << -1 << "00:01:00.000 is beyond the end of the video (00:01:00.000).";
        QTest::newRow("far beyond") << "99999:00:00" << -1
                                    << "99999:00:00.000 is beyond the end of the video (00:01:00.000).";
        QTest::newRow("empty") << "  " << -1 << "Type a frame number or a time to jump to.";
        const QString garbage = QStringLiteral(
            "\"%1\" is neither a frame number nor a time; try 250, 01:23.5, 00:01:23.500 or 83.5s.");
        QTest::newRow("garbage") << "abc" << -1 << garbage.arg("abc");
        // A fraction without a colon or an "s" is neither form.
        QTest::newRow("bare fraction") << "12.5" << -1 << garbage.arg("12.5");
        QTest::newRow("negative") << "-5" << -1 << garbage.arg("-5");
        // Fields after the first stay below 60, seconds and minutes alike.
        QTest::newRow("61 seconds") << "00:61" << -1 << garbage.arg("00:61");
        QTest::newRow("60 minutes in a clock") << "1:60:00" << -1 << garbage.arg("1:60:00");
        QTest::newRow("four fields") << "1:2:3:4" << -1 << garbage.arg("1:2:3:4");
        // At most three fraction digits, down to milliseconds.
        QTest::newRow("four fraction digits") << "00:10.0001" << -1 << garbage.arg("00:10.0001");
        QTest::newRow("frame number too long") << "123456789012" << -1 << garbage.arg("123456789012");
    }
    void parseJump()
    {
        QFETCH(QString, text);
        QFETCH(int, frame);
        QFETCH(QString, error);
        const FrameClock clock(Rational(25, 1));
        // 1500 is the video's frame count, bounding every result.
        const FrameClock::Jump jump = clock.parseJump(text, 1500);
        QCOMPARE(jump.error, error);
        QCOMPARE(jump.frame, frame);
    }

    void timesNeedARate()
    {
        // A clock built without a rate is invalid; frame numbers still parse, times are refused.
        const FrameClock unknown;
        QVERIFY(!unknown.isValid());
        QCOMPARE(unknown.parseJump(QStringLiteral("42"), 100).frame, 42);
        const FrameClock::Jump jump = unknown.parseJump(QStringLiteral("00:01"), 100);
        QCOMPARE(jump.frame, -1);
        QCOMPARE(jump.error, QStringLiteral("The frame rate is unknown: jump to a frame number instead."));
    }
};

// FrameClock needs no widgets, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestFrameClock)
#include "tst_frame_clock.moc"
