// Frame exactness of the frame server against ffmpeg's own decoding, its thread use and its teardown.
#include "frame_server_client.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <thread>

namespace {

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

class TestFrameServerFrames : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FrameServerClient> m_client;

    struct Source
    {
        QString path;
        QStringList md5s;
        QList<int> keys;
    };
    QMap<QString, Source> m_sources;

    QString openScript(const QString &source, const QString &extra = QString())
    {
        QFile file(m_dir.filePath(QStringLiteral("view.avs")));
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the script");
        file.write(QStringLiteral("LoadPlugin(\"%1\")\nLWLibavVideoSource(\"%2\", cache=false)\n%3")
                       .arg(ToolLocator::sourcePlugin(), source, extra)
                       .toUtf8());
        file.close();
        m_client->createEnvironment();
        return m_client->importScript(file.fileName());
    }

    // Frame n as served, with the reason in the failure message when it differs.
    void checkFrames(const Source &source, const QList<int> &order)
    {
        for (const int n : order) {
            QString error;
            const QString served = m_client->frameMd5(n, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY2(served == source.md5s.at(n), qPrintable(QStringLiteral("frame %1 differs").arg(n)));
        }
    }

    void addSource(const QString &name, const TestMedia::SourceOptions &options)
    {
        Source source;
        source.path = m_dir.filePath(name + QStringLiteral(".mkv"));
        QVERIFY(TestMedia::makeSource(source.path, options));
        source.md5s = TestMedia::frameMd5s(source.path);
        source.keys = TestMedia::keyFrames(source.path);
        QCOMPARE(source.md5s.size(), options.frames);
        QVERIFY(source.keys.size() > 2);
        m_sources.insert(name, source);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_client = std::make_unique<FrameServerClient>(ToolLocator::frameServerLibrary());
        QVERIFY2(m_client->isLoaded(), qPrintable(m_client->loadError()));
        TestMedia::SourceOptions closed;
        closed.frames = 150;
        closed.gop = 20;
        closed.bframes = 3;
        closed.audio = false;
        addSource(QStringLiteral("closed"), closed);
        TestMedia::SourceOptions open = closed;
        open.rate = QStringLiteral("24000/1001");
        open.openGop = true;
        open.gop = 24;
        addSource(QStringLiteral("open"), open);
        TestMedia::SourceOptions scenes = closed;
        scenes.pattern = QStringLiteral("mandelbrot");
        scenes.rate = QStringLiteral("30000/1001");
        scenes.extraX264Params << QStringLiteral("b-pyramid=normal");
        scenes.audio = true;
        addSource(QStringLiteral("pyramid"), scenes);
        // Open GOPs with a strict pyramid and weighted duplicate references, whose I pictures have no
        // leading pictures.
        TestMedia::SourceOptions weighted = closed;
        weighted.gop = 30;
        weighted.openGop = true;
        weighted.extraX264Params << QStringLiteral("b-pyramid=strict") << QStringLiteral("weightp=2");
        addSource(QStringLiteral("weighted"), weighted);
        // Open GOPs of twelve frames: a piece of one group from its I picture.
        TestMedia::SourceOptions shortGroups = closed;
        shortGroups.frames = 110;
        shortGroups.gop = 12;
        shortGroups.sceneCut = false;
        shortGroups.openGop = true;
        shortGroups.extraX264Params = QStringList{QStringLiteral("b-adapt=0")};
        addSource(QStringLiteral("short open"), shortGroups);
        TestMedia::SourceOptions interlaced = closed;
        interlaced.tff = true;
        interlaced.frames = 60;
        addSource(QStringLiteral("mbaff"), interlaced);
    }

    void accessOrders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("order");
        for (const char *name : {"closed", "open", "pyramid", "mbaff"}) {
            for (const char *order : {"sequential", "reverse", "shuffled", "around key frames"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(order))))
                    << name << order;
        }
    }
    void accessOrders()
    {
        QFETCH(QString, name);
        QFETCH(QString, order);
        const Source source = m_sources.value(name);
        QCOMPARE(openScript(source.path), QString());
        const int count = source.md5s.size();
        QCOMPARE(m_client->videoInfo()->num_frames, count);
        QList<int> frames;
        if (order == QLatin1String("around key frames")) {
            // Jump far away, then to a key frame, the frame after it and the one before it.
            for (const int key : source.keys) {
                frames << count - 1 << key;
                if (key + 1 < count)
                    frames << 0 << key + 1;
                if (key > 0)
                    frames << count / 2 << key - 1;
            }
        } else {
            for (int i = 0; i < count; ++i)
                frames << i;
            if (order == QLatin1String("reverse"))
                std::reverse(frames.begin(), frames.end());
            else if (order == QLatin1String("shuffled"))
                std::shuffle(frames.begin(), frames.end(), std::mt19937(4711));
        }
        checkFrames(source, frames);
        checkFrames(source, {count - 1});
    }

    void splitPieces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("atKeyFrame"); // the piece starts at key frame 2, else a frame before it
        QTest::newRow("closed GOPs") << "closed" << false;
        QTest::newRow("open GOPs, starting with leading pictures") << "open" << false;
        // FFMS2 lost a picture a few into this piece and served the ones after it a frame early.
        QTest::newRow("open GOPs, starting at an I picture that is no IDR picture") << "weighted" << true;
        // FFMS2 could not open this piece at all ("decoder returned an empty frame").
        QTest::newRow("open GOPs, one group from its I picture") << "short open" << true;
    }
    void splitPieces()
    {
        // A piece split at a key frame of an open-GOP stream begins with pictures that refer to the previous
        // piece: they cannot be decoded, ffmpeg drops them, and so does the frame server.
        QFETCH(QString, name);
        QFETCH(bool, atKeyFrame);
        const Source open = m_sources.value(name);
        const QString piece = m_dir.filePath(name + QStringLiteral("-piece.mkv"));
        // mkvmerge numbers frames from 1: key frame 2 is frame keys[2] + 1.
        const int first = atKeyFrame ? open.keys.at(2) + 1 : open.keys.at(2);
        const int last = atKeyFrame ? open.keys.at(3) + 1 : open.keys.at(4);
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {"-q", "-o", piece, "--split",
                                QStringLiteral("parts-frames:%1-%2").arg(first).arg(last), open.path}));
        QByteArray packets;
        QVERIFY(TestMedia::run(
            QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts", "-of", "csv=p=0", piece},
            &packets));
        const QList<QByteArray> pts = packets.trimmed().split('\n');
        QVERIFY(pts.size() > 2);
        // Only the open-GOP piece starts with leading pictures (shown before the first packet).
        QCOMPARE(pts.at(1).toLongLong() < pts.at(0).toLongLong(), name.endsWith(QLatin1String("open")));

        Source source;
        source.path = piece;
        source.md5s = TestMedia::frameMd5s(piece);
        QVERIFY(source.md5s.size() > 5);
        QCOMPARE(openScript(piece), QString());
        QCOMPARE(m_client->videoInfo()->num_frames, source.md5s.size());
        QList<int> frames;
        for (int i = 0; i < source.md5s.size(); ++i)
            frames << i;
        checkFrames(source, frames);
        std::shuffle(frames.begin(), frames.end(), std::mt19937(7));
        checkFrames(source, frames);
    }

    void frameRates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("numerator");
        QTest::addColumn<uint>("denominator");
        QTest::newRow("25") << "closed" << 25u << 1u;
        QTest::newRow("24000/1001") << "open" << 24000u << 1001u;
        QTest::newRow("30000/1001") << "pyramid" << 30000u << 1001u;
    }
    void frameRates()
    {
        QFETCH(QString, name);
        QFETCH(uint, numerator);
        QFETCH(uint, denominator);
        QCOMPARE(openScript(m_sources.value(name).path), QString());
        QCOMPARE(m_client->videoInfo()->fps_numerator, numerator);
        QCOMPARE(m_client->videoInfo()->fps_denominator, denominator);
    }

    void outOfRangeFramesAreClamped()
    {
        const Source source = m_sources.value(QStringLiteral("closed"));
        QCOMPARE(openScript(source.path, QStringLiteral("Trim(10, 19)")), QString());
        QCOMPARE(m_client->frameMd5(-5), source.md5s.at(10));
        QCOMPARE(m_client->frameMd5(1000), source.md5s.at(19));
    }

    void frameErrorIsReportedAndCleared()
    {
        // A source whose picture size changes halfway: the frames after the change are refused.
        const QString changing = m_dir.filePath(QStringLiteral("changing.mkv"));
        QVERIFY(TestMedia::makeSizeChangingSource(changing, m_dir.path()));
        QCOMPARE(openScript(changing), QString());
        QCOMPARE(m_client->videoInfo()->num_frames, 20);

        QString error;
        QVERIFY(!m_client->frameMd5(3, &error).isEmpty());
        FS_Frame *frame = m_client->functions().getFrame(m_client->clip(), 12);
        QVERIFY(!frame);
        const QString message = QString::fromUtf8(m_client->functions().clipGetError(m_client->clip()));
        QVERIFY2(message.contains(QStringLiteral("frame 12")) && message.contains(changing),
                 qPrintable(message));
        // The next good frame clears the error.
        QVERIFY(!m_client->frameMd5(4, &error).isEmpty());
        QVERIFY(!m_client->functions().clipGetError(m_client->clip()));
    }

    void readAheadThreadAndTeardown()
    {
        // x264's pattern: the first frame on the main thread, later ones on a worker while the main thread
        // releases the previous one; a read-ahead frame is still out when the environment goes away.
        const Source source = m_sources.value(QStringLiteral("closed"));
        QCOMPARE(openScript(source.path, QStringLiteral("Trim(5, 0)")), QString());
        FS_Clip *clip = m_client->clip();
        FS_Frame *previous = m_client->functions().getFrame(clip, 0);
        QVERIFY(previous);
        QStringList hashes;
        for (int n = 1; n < 40; ++n) {
            FS_Frame *next = nullptr;
            QString hash;
            std::thread worker([&] {
                next = m_client->functions().getFrame(clip, n);
                if (m_client->functions().clipGetError(clip))
                    return;
                QCryptographicHash md5(QCryptographicHash::Md5);
                for (const int plane : {FS_PLANAR_Y, FS_PLANAR_U, FS_PLANAR_V}) {
                    for (int y = 0; y < m_client->functions().getHeight(next, plane); ++y)
                        md5.addData(
                            reinterpret_cast<const char *>(m_client->functions().getReadPtr(next, plane)) +
                                y * m_client->functions().getPitch(next, plane),
                            m_client->functions().getRowSize(next, plane));
                }
                hash = QString::fromLatin1(md5.result().toHex());
            });
            m_client->functions().releaseVideoFrame(previous);
            worker.join();
            QVERIFY(next);
            hashes << hash;
            previous = next;
        }
        QCOMPARE(hashes, source.md5s.mid(6, 39));
        // Tear down with the last frame outstanding; it stays readable and is released afterwards.
        m_client->deleteEnvironment();
        QVERIFY(m_client->functions().getReadPtr(previous, FS_PLANAR_Y));
        m_client->functions().releaseVideoFrame(previous);
        m_client->functions().releaseVideoFrame(nullptr);
    }

    void memoryStaysFlat()
    {
        TestMedia::SourceOptions big;
        big.width = 640;
        big.height = 480;
        big.frames = 500;
        big.gop = 50;
        big.audio = false;
        big.pattern = QStringLiteral("testsrc");
        const QString path = m_dir.filePath(QStringLiteral("big.mkv"));
        QVERIFY(TestMedia::makeSource(path, big));
        QCOMPARE(openScript(path), QString());
        for (int n = 0; n < 50; ++n)
            QVERIFY(!m_client->frameMd5(n).isEmpty());
        const long before = residentKilobytes();
        for (int n = 50; n < 500; ++n)
            QVERIFY(!m_client->frameMd5(n).isEmpty());
        const long grown = residentKilobytes() - before;
        // 450 more frames of 450 KiB each would be about 200 MiB if every frame were kept.
        QVERIFY2(grown < 40 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(TestFrameServerFrames)
#include "tst_frameserver_frames.moc"
