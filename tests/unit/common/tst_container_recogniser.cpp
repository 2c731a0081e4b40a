/*
 * Runs ContainerRecogniser on real files made by ffmpeg and mkvmerge and on hand-built byte
 * buffers. It checks the kind, the description text, the offset of the first transport packet and
 * the fragmented flag. initTestCase builds every file once into a directory kept by the object.
 * recognisesFiles finds those files by name through path, and the byte-level tests call recognise
 * directly. Several names and extensions disagree with the content, so only the bytes can give the
 * expected answer.
 */
#include "common/container_recogniser.h"
#include "test_media.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool ffmpeg(const QStringList &arguments)
{
    // -y lets a file be overwritten and -v error keeps output to errors; the result is whether
    // ffmpeg succeeded.
    return TestMedia::run(QStringLiteral("ffmpeg"), QStringList{"-y", "-v", "error"} + arguments);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if every byte was written; an empty buffer gives a 0-byte file and true.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An EBML header holding one DocType element, and a byte of what follows.
QByteArray ebmlHeader(const QByteArray &docType)
{
    // Each size is a one-byte EBML size, 0x80 | n, so contents must stay under 127 bytes; "webm"
    // gives an element of 2 + 1 + 4 = 7 bytes, sized 0x87.
    QByteArray element = QByteArray("\x42\x82", 2) + char(0x80 | docType.size()) + docType;
    return QByteArray("\x1A\x45\xDF\xA3", 4) + char(0x80 | element.size()) + element + QByteArray("\x18", 1);
}

} // namespace

// Lets ContainerKind be a column type of the data-driven tests.
Q_DECLARE_METATYPE(ContainerKind)

// The container told from the content of real files of each kind, whatever their names say, and a
// refusal naming what was found for everything else.
class TestContainerRecogniser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString mp4 = path("source.mp4");
        // Most other files are stream copies of this 25-frame H.264 MP4, so those rows differ only
        // in the container.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "25", "-c:v",
                        "libx264", "-bf", "2", "-g", "10", mp4}));
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"), {"-q", "-o", path("source.mkv"), mp4}));
        // The MP4 bytes under a .mkv name: the content, not the name, must decide.
        QVERIFY(QFile::copy(mp4, path("really_mp4.mkv")));
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", path("source.mov")}));
        // Movie fragments, which the recogniser reports by appending ", fragmented".
        QVERIFY(ffmpeg(
            {"-i", mp4, "-c", "copy", "-movflags", "frag_keyframe+empty_moov", path("fragmented.mp4")}));
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", path("source.ts")}));
        // m2ts mode writes 192-byte packets, a 4-byte prefix before each 188-byte TS packet.
        QVERIFY(
            ffmpeg({"-i", mp4, "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode", "1", path("source.m2ts")}));
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", path("source.avi")}));
        // Encoded anew with libvpx and mpeg2video rather than copied from the MP4.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "5", "-c:v",
                        "libvpx", path("source.webm")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "5", "-c:v",
                        "mpeg2video", "-f", "vob", path("source.vob")}));
        // A raw H.264 stream under a .mkv name.
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", "-f", "h264", path("raw.mkv")}));

        // Cut at a byte that is not a packet boundary: recordings split by size start so.
        const QByteArray ts = TestMedia::fileBytes(path("source.ts"));
        // 1000 is a multiple of neither 188 nor 192, so both cut files start mid-packet.
        QVERIFY(writeFile(path("cut.ts"), ts.mid(1000)));
        QVERIFY(writeFile(path("cut.m2ts"), TestMedia::fileBytes(path("source.m2ts")).mid(1000)));
        // Only three packets, which the row expects to give "no container recognised".
        QVERIFY(writeFile(path("three_packets.ts"), ts.left(3 * 188)));
        // QuickTime before ftyp existed: the file starts with the movie's data.
        const QByteArray mov = TestMedia::fileBytes(path("source.mov"));
        // The first box size, big-endian; old.mov drops that ftyp box, so the file starts with the
        // box after it.
        const int ftypSize = int(qFromBigEndian<quint32>(mov.constData()));
        QVERIFY(mov.mid(4, 4) == "ftyp" && ftypSize < 64);
        QVERIFY(writeFile(path("old.mov"), mov.mid(ftypSize)));
        // 20 bytes of the Matroska file, cut inside the EBML header.
        QVERIFY(writeFile(path("truncated.mkv"), TestMedia::fileBytes(path("source.mkv")).left(20)));
        QVERIFY(writeFile(path("empty.mp4"), QByteArray()));
        QByteArray garbage(8192, '\0');
        // The fixed seed 29 gives the same bytes on every run.
        QRandomGenerator random(29);
        for (char &byte : garbage)
            byte = char(random.bounded(256));
        QVERIFY(writeFile(path("garbage.ts"), garbage));
    }

    void recognisesFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<ContainerKind>("kind");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("firstPacket");
        using K = ContainerKind;
        QTest::newRow("Matroska") << "source.mkv" << K::Matroska << "a Matroska file" << 0;
        QTest::newRow("WebM") << "source.webm" << K::WebM << "a WebM file" << 0;
        QTest::newRow("MP4") << "source.mp4" << K::IsoMedia << "an MP4 file (brand isom)" << 0;
        QTest::newRow("MP4 named .mkv") << "really_mp4.mkv" << K::IsoMedia << "an MP4 file (brand isom)" << 0;
        QTest::newRow("MOV") << "source.mov" << K::IsoMedia << "a QuickTime movie" << 0;
        QTest::newRow("MOV without ftyp") << "old.mov" << K::IsoMedia << "a QuickTime movie" << 0;
        QTest::newRow("fragmented MP4")
            << "fragmented.mp4" << K::IsoMedia << "an MP4 file (brand isom), fragmented" << 0;
        QTest::newRow("MPEG-TS") << "source.ts" << K::MpegTs << "an MPEG transport stream" << 0;
        QTest::newRow("M2TS") << "source.m2ts" << K::M2ts << "an M2TS/MTS transport stream" << 0;
        // 1000 bytes in: the next 188-byte packet starts at 1128, the next 192-byte one at 1152.
        QTest::newRow("MPEG-TS from mid-packet")
            << "cut.ts" << K::MpegTs << "an MPEG transport stream" << 128;
        QTest::newRow("M2TS from mid-packet")
            << "cut.m2ts" << K::M2ts << "an M2TS/MTS transport stream" << 152;
        // Containers the recogniser names but does not take come back as Unknown, with the name in
        // the description.
        QTest::newRow("AVI") << "source.avi" << K::Unknown << "an AVI file" << 0;
        QTest::newRow("MPEG program stream") << "source.vob" << K::Unknown << "an MPEG program stream" << 0;
        QTest::newRow("raw H.264") << "raw.mkv" << K::Unknown << "a video stream without a container" << 0;
        QTest::newRow("three TS packets")
            << "three_packets.ts" << K::Unknown << "no container recognised" << 0;
        QTest::newRow("truncated Matroska")
            << "truncated.mkv" << K::Unknown << "a file with a truncated EBML header" << 0;
        QTest::newRow("empty") << "empty.mp4" << K::Unknown << "a file of 0 bytes" << 0;
        QTest::newRow("garbage") << "garbage.ts" << K::Unknown << "no container recognised" << 0;
        // missing.mkv is never created; the description carries the system's error text.
        QTest::newRow("missing") << "missing.mkv" << K::Unknown
                                 << "a file that cannot be read (No such file or directory)" << 0;
    }
    void recognisesFiles()
    {
        QFETCH(QString, file);
        QFETCH(ContainerKind, kind);
        QFETCH(QString, description);
        QFETCH(int, firstPacket);
        // Failures show only as Unknown and a description, never as a failed call.
        const ContainerRecognition found = ContainerRecogniser::recogniseFile(path(file));
        QCOMPARE(found.description, description);
        QCOMPARE(found.kind, kind);
        QCOMPARE(found.firstPacket, firstPacket);
        // The flag is expected exactly when the description ends in "fragmented".
        QCOMPARE(found.fragmented, description.endsWith(QLatin1String("fragmented")));
    }

    // EBML headers as bytes: the DocType decides, padding is allowed, and what the file names is shown
    // only as printable text.
    void readsEbmlDocTypes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ContainerKind>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("webm padded") << ebmlHeader(QByteArray("webm\0\0", 6)) << ContainerKind::WebM
                                     << "a WebM file";
        // A header with no DocType element is taken as Matroska.
        QTest::newRow("no DocType: Matroska") << QByteArray("\x1A\x45\xDF\xA3\x84\x42\x86\x81\x01", 9)
                                              << ContainerKind::Matroska << "a Matroska file";
        // A quote, a newline and %1 in the DocType: the newline is shown as ?, and %1 stays as
        // text.
        QTest::newRow("other DocType")
            << ebmlHeader("x\"\n%1") << ContainerKind::Unknown << "an EBML file of type \"x\"?%1\"";
        // The DocType claims more bytes than its header holds.
        QTest::newRow("size past the header")
            << QByteArray("\x1A\x45\xDF\xA3\x84\x42\x82\x88webm", 11) << ContainerKind::Unknown
            << "a file with a damaged EBML header";
    }
    void readsEbmlDocTypes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ContainerKind, kind);
        QFETCH(QString, description);
        const ContainerRecognition found = ContainerRecogniser::recognise(bytes, bytes.size());
        QCOMPARE(found.description, description);
        QCOMPARE(found.kind, kind);
    }

    // Only the first bytes are looked at, however much is given.
    void readsOnlyTheHead()
    {
        // headBytes of zeros, then 40 packets of 188 bytes, each starting with the TS sync byte
        // 0x47; all of them lie beyond the head.
        QByteArray bytes(ContainerRecogniser::headBytes(), '\0');
        for (int i = 0; i < 40; ++i)
            bytes.append(QByteArray(1, 0x47) + QByteArray(187, '\0'));
        QCOMPARE(ContainerRecogniser::recognise(bytes, bytes.size()).kind, ContainerKind::Unknown);
        // Without the zeros, the same packets start at byte 0 and read as MPEG-TS.
        QCOMPARE(ContainerRecogniser::recognise(bytes.mid(ContainerRecogniser::headBytes()), 40 * 188).kind,
                 ContainerKind::MpegTs);
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Holds every file made in initTestCase until the object goes away.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestContainerRecogniser)
#include "tst_container_recogniser.moc"
