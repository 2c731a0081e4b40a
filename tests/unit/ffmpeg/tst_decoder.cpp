#include "ffmpeg/decoder.h"
#include "ffmpeg/demuxer.h"
#include "test_media.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reads every packet of a demuxer; stops instead of ending when asked, as a decoder parked at the end
// of a piece does.
class FilePackets : public PacketSource
{
public:
    FilePackets(Demuxer &demuxer, bool stopAtEnd) : m_demuxer(demuxer), m_stopAtEnd(stopAtEnd) {}
    Next next(AVPacket *packet) override
    {
        if (m_demuxer.read(packet) >= 0)
            return Next::Packet;
        return m_stopAtEnd ? Next::Stop : Next::End;
    }

private:
    Demuxer &m_demuxer;
    const bool m_stopAtEnd;
};

// Pictures decoded until the decoder ends or stops; the result it ended with in last.
int decodeAll(Decoder &decoder, PacketSource &packets, Decoder::Result *last)
{
    int pictures = 0;
    while ((*last = decoder.next(packets)) == Decoder::Result::Frame)
        ++pictures;
    return pictures;
}

} // namespace

// The decode loop over a raw H.264 stream with B-frames, as the check uses it.
class TestDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_stream = m_dir.filePath(QStringLiteral("stream.264"));
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                "-frames:v", QString::number(s_frames), "-c:v", "libx264", "-bf", "2", "-g",
                                "12", "-f", "h264", m_stream}));
        QCOMPARE(TestMedia::frameCount(m_stream), s_frames);
    }

    // The decoder holds its last pictures when the packets end: they come out only when it is drained,
    // at once or after it stopped there.
    void drainsTheLastPictures_data()
    {
        QTest::addColumn<bool>("stopAtEnd");
        QTest::newRow("end of stream") << false;
        QTest::newRow("stopped at the end, drained later") << true;
    }
    void drainsTheLastPictures()
    {
        QFETCH(bool, stopAtEnd);
        Decoder decoder;
        Demuxer demuxer;
        QVERIFY(demuxer.open(m_stream, decoder.log(), "h264") >= 0);
        QCOMPARE(decoder.open(AV_CODEC_ID_H264), 0);
        FilePackets packets(demuxer, stopAtEnd);
        Decoder::Result last = Decoder::Result::Failed;
        int pictures = decodeAll(decoder, packets, &last);
        if (stopAtEnd) {
            QCOMPARE(last, Decoder::Result::Stopped);
            // B-frames: the pictures shown after them are still held.
            QVERIFY2(pictures < s_frames, qPrintable(QString::number(pictures)));
            EndOfStream end;
            pictures += decodeAll(decoder, end, &last);
        }
        QCOMPARE(last, Decoder::Result::End);
        QCOMPARE(pictures, s_frames);
        QCOMPARE(decoder.log().take(), QStringList());
    }

    // What the decoder says about damaged slices reaches its log, not the terminal.
    void damageReachesTheLog()
    {
        QFile file(m_stream);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        // Overwrite the middle of the fourth slice (the first units are SPS, PPS, SEI and the IDR slice).
        int at = -1;
        for (int unit = 0; unit < 7; ++unit)
            at = bytes.indexOf(QByteArray("\x00\x00\x01", 3), at + 1);
        const int end = bytes.indexOf(QByteArray("\x00\x00\x01", 3), at + 3);
        QVERIFY(at > 0 && end > at + 64);
        for (int i = at + 16; i < (at + end) / 2; ++i)
            bytes[i] = char(0x5a ^ (i * 37));
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.264"));
        QFile out(damaged);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        QVERIFY(!TestMedia::decodeErrors(damaged).isEmpty());

        Decoder decoder;
        Demuxer demuxer;
        QVERIFY(demuxer.open(damaged, decoder.log(), "h264") >= 0);
        QCOMPARE(decoder.open(AV_CODEC_ID_H264), 0);
        FilePackets packets(demuxer, false);
        Decoder::Result last = Decoder::Result::Failed;
        decodeAll(decoder, packets, &last);
        QCOMPARE(last, Decoder::Result::End);
        const QStringList lines = decoder.log().take();
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.first().startsWith(QStringLiteral("[h264] ")), qPrintable(lines.first()));
    }

private:
    static constexpr int s_frames = 12;
    QTemporaryDir m_dir;
    QString m_stream;
};

QTEST_GUILESS_MAIN(TestDecoder)
#include "tst_decoder.moc"
