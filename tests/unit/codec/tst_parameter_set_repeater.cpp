// Parameter sets before every key frame of a raw stream, with the pictures left as they were.
#include "codec/h264_codec.h"
#include "codec/parameter_set_repeater.h"
#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The key frames of a raw stream (IDR pictures and pictures with a recovery point), each with
// whether a sequence and a picture parameter set came since the picture before it.
QList<bool> idrPicturesWithParameterSets(const QString &raw)
{
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QList<bool> pictures;
    bool sps = false;
    bool pps = false;
    bool recoveryPoint = false;
    for (int at = data.indexOf(QByteArray("\x00\x00\x01", 3)); at >= 0 && at + 4 < data.size();
         at = data.indexOf(QByteArray("\x00\x00\x01", 3), at + 3)) {
        const int type = static_cast<unsigned char>(data.at(at + 3)) & 0x1f;
        const bool firstSlice = static_cast<unsigned char>(data.at(at + 4)) & 0x80;
        if (type == 7)
            sps = true;
        if (type == 8)
            pps = true;
        if (type == 6) {
            const int next = data.indexOf(QByteArray("\x00\x00\x01", 3), at + 3);
            recoveryPoint = recoveryPoint || H264Codec::hasRecoveryPoint(data.mid(at + 3, next - at - 3));
        }
        if ((type == 1 || type == 5) && firstSlice) {
            if (type == 5 || recoveryPoint)
                pictures << (sps && pps);
            sps = pps = recoveryPoint = false;
        }
    }
    return pictures;
}

// Drops every parameter set after the first picture, as a copied piece that carries its
// parameter sets only at its start.
bool keepParameterSetsAtStartOnly(const QString &raw)
{
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    file.close();
    const QByteArray startCode("\x00\x00\x01", 3);
    QByteArray kept;
    bool sliceSeen = false;
    for (int at = data.indexOf(startCode); at >= 0;) {
        const int next = data.indexOf(startCode, at + 3);
        const QByteArray nal = data.mid(at, next < 0 ? -1 : next - at);
        const int type = static_cast<unsigned char>(data.at(at + 3)) & 0x1f;
        if (!((type == 7 || type == 8) && sliceSeen))
            kept += nal;
        sliceSeen = sliceSeen || type == 1 || type == 5;
        at = next;
    }
    return file.open(QIODevice::WriteOnly) && file.write(kept) == kept.size();
}

} // namespace

class TestParameterSetRepeater : public QObject
{
    Q_OBJECT

private slots:
    void everyIdrGetsItsParameterSets_data()
    {
        QTest::addColumn<QString>("params");
        QTest::newRow("one slice per picture") << "keyint=10:scenecut=0";
        QTest::newRow("four slices per picture") << "keyint=10:scenecut=0:slices=4";
        QTest::newRow("open GOPs") << "keyint=10:scenecut=0:open-gop=1";
    }
    void everyIdrGetsItsParameterSets()
    {
        QFETCH(QString, params);
        QTemporaryDir dir;
        const QString mkv = dir.filePath("stream.mkv");
        const QString raw = dir.filePath("stream.264");
        QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                          "-frames:v", "35", "-c:v", "libx264", "-bf", "2", "-x264-params",
                                          params, mkv}));
        QVERIFY(TestMedia::run("mkvextract", {"-q", mkv, "tracks", "0:" + raw}));
        QVERIFY(keepParameterSetsAtStartOnly(raw));
        const QStringList before = TestMedia::frameMd5s(raw);
        QCOMPARE(before.size(), 35);
        // The parameter sets only before the first picture.
        QCOMPARE(idrPicturesWithParameterSets(raw), (QList<bool>{true, false, false, false}));

        int inserted = -1;
        QString error;
        QVERIFY2(ParameterSetRepeater::process(raw, &inserted, &error), qPrintable(error));
        QCOMPARE(inserted, 3);
        QCOMPARE(idrPicturesWithParameterSets(raw), (QList<bool>{true, true, true, true}));
        QCOMPARE(TestMedia::frameMd5s(raw), before);

        // A stream that has them already stays as it is.
        QFile file(raw);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray once = file.readAll();
        file.close();
        QVERIFY(ParameterSetRepeater::process(raw, &inserted, &error));
        QCOMPARE(inserted, 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), once);
    }

    void missingFileFails()
    {
        int inserted = 0;
        QString error;
        QVERIFY(!ParameterSetRepeater::process("/nonexistent/stream.264", &inserted, &error));
        QVERIFY(error.contains("/nonexistent/stream.264"));
    }
};

QTEST_GUILESS_MAIN(TestParameterSetRepeater)
#include "tst_parameter_set_repeater.moc"
