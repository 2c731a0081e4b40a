#include "common/file_signature.h"
#include "ffmpeg/av_pointers.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/source_index.h"
#include "ffmpeg/source_index_file.h"
#include "test_media.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <utime.h>

namespace {

// ffprobe's packet list of the first video stream, each line "pts,dts,size,pos,flags" (flags: key,
// discard); the demuxer's timestamps are compared as FFmpeg's own tool reports them.
QStringList probedPackets(const QString &path, const QString &format = QString())
{
    QByteArray output;
    const QStringList forced = format.isEmpty() ? QStringList() : QStringList{"-f", format};
    if (!TestMedia::run(QStringLiteral("ffprobe"),
                        QStringList{"-v", "error"} + forced +
                            QStringList{"-select_streams", "v:0", "-show_entries",
                                        "packet=pts,dts,size,pos,flags", "-of", "csv=p=0", path},
                        &output))
        return {};
    QStringList lines;
    for (const QByteArray &line : output.split('\n')) {
        // Packets with side data get a trailing field (and an empty line): the first five count.
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 5)
            lines << QString::fromLatin1(fields.mid(0, 5).join(','));
    }
    return lines;
}

QString timestampText(qint64 value)
{
    return value == IndexedFrame::noTimestamp ? QStringLiteral("N/A") : QString::number(value);
}

QStringList indexedPackets(const SourceIndex &index)
{
    QStringList lines;
    for (const IndexedFrame &frame : index.frames())
        lines << QStringLiteral("%1,%2,%3,%4,")
                         .arg(timestampText(frame.pts), timestampText(frame.dts), QString::number(frame.size),
                              frame.position < 0 ? QStringLiteral("N/A") : QString::number(frame.position)) +
                     QLatin1Char(frame.flags & IndexedFrame::Key ? 'K' : '_') +
                     QLatin1Char(frame.flags & IndexedFrame::Discard ? 'D' : '_');
    return lines;
}

// The lines without their dts: Matroska stores none, and ffprobe shows FFmpeg's guess of them.
QStringList withoutDts(QStringList lines)
{
    for (QString &line : lines) {
        QStringList fields = line.split(QLatin1Char(','));
        fields.removeAt(1);
        line = fields.join(QLatin1Char(','));
    }
    return lines;
}

QString probedTimeBase(const QString &path)
{
    QByteArray output;
    TestMedia::run(QStringLiteral("ffprobe"),
                   {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=time_base", "-of",
                    "csv=p=0", path},
                   &output);
    // A transport stream's program lists the stream again.
    return QString::fromLatin1(output.trimmed().split('\n').value(0));
}

bool ffmpeg(const QStringList &arguments)
{
    return TestMedia::run(QStringLiteral("ffmpeg"), QStringList{"-y", "-v", "error"} + arguments);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

Q_DECLARE_METATYPE(SourceIndex::Reading)

// The index of a source's first video stream, read in one pass without decoding, against ffprobe's
// view of the same packets, and kept in a cache file that is trusted only when it checks out.
class TestSourceIndex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        DecoderLog::install();
        QVERIFY(m_dir.isValid());
        // 60 frames, groups of 12, B-frames: MP4 gets an edit list for their delay.
        TestMedia::SourceOptions options;
        options.width = 160;
        options.height = 120;
        options.frames = 60;
        options.gop = 12;
        options.remux = false;
        QVERIFY(TestMedia::makeSource(path("source.mp4"), options));
        QVERIFY(
            TestMedia::run(QStringLiteral("mkvmerge"), {"-q", "-o", path("source.mkv"), path("source.mp4")}));
        const QString mp4 = path("source.mp4");
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", path("source.mov")}));
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", "-movflags", "faststart", path("movie_first.mp4")}));
        // Key frames that are not IDR (recovery points): the movie's sync samples and FFmpeg's parser agree.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "60", "-c:v",
                        "libx264", "-bf", "3", "-x264-params", "open-gop=1:keyint=12:scenecut=0",
                        path("open_groups.mp4")}));
        QVERIFY(ffmpeg(
            {"-i", mp4, "-c", "copy", "-movflags", "frag_keyframe+empty_moov", path("fragmented.mp4")}));
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", path("source.ts")}));
        QVERIFY(
            ffmpeg({"-i", mp4, "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode", "1", path("source.m2ts")}));
        // The 33-bit clock wraps 0.8 s in (the muxer starts at 1.4 s): FFmpeg unwraps it, no jump.
        QVERIFY(ffmpeg({"-i", mp4, "-c", "copy", "-output_ts_offset", "95441.5", path("wrapping.ts")}));
    }

    // Every frame's pts, dts, size, position and flags as ffprobe reads them, in decoding order, and
    // the time base they count in.
    void matchesFfprobe_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<SourceIndex::Reading>("reading");
        using R = SourceIndex::Reading;
        QTest::newRow("Matroska (mkvmerge)") << "source.mkv" << R::Packets;
        QTest::newRow("MP4 with an edit list, movie box last") << "source.mp4" << R::MovieBox;
        QTest::newRow("MOV") << "source.mov" << R::MovieBox;
        QTest::newRow("MP4, movie box first (fast start)") << "movie_first.mp4" << R::MovieBox;
        QTest::newRow("MP4 with open groups") << "open_groups.mp4" << R::MovieBox;
        QTest::newRow("fragmented MP4") << "fragmented.mp4" << R::Packets;
        QTest::newRow("MPEG-TS") << "source.ts" << R::Packets;
        QTest::newRow("M2TS") << "source.m2ts" << R::Packets;
        QTest::newRow("MPEG-TS wrapping past 2^33") << "wrapping.ts" << R::Packets;
    }
    void matchesFfprobe()
    {
        QFETCH(QString, file);
        QFETCH(SourceIndex::Reading, reading);
        SourceIndex index;
        QCOMPARE(index.build(path(file)), SourceIndex::Status::Done);
        QCOMPARE(index.reading(), reading);
        const QStringList probed = probedPackets(path(file));
        QCOMPARE(probed.size(), 60);
        if (index.containerName().startsWith(QLatin1String("matroska"))) {
            QCOMPARE(withoutDts(indexedPackets(index)), withoutDts(probed));
            for (const IndexedFrame &frame : index.frames())
                QCOMPARE(frame.dts, IndexedFrame::noTimestamp);
        } else {
            QCOMPARE(indexedPackets(index), probed);
        }
        QCOMPARE(index.timeBase().text(), probedTimeBase(path(file)));
        QCOMPARE(index.firstKeyFrame(), qint64(0));
        QCOMPARE(index.leadingFrames(), qint64(0));
        QCOMPARE(index.jumps().size(), size_t(0));
        QCOMPARE(index.width(), 160);
        QCOMPARE(index.codecId(), int(AV_CODEC_ID_H264));

        // The display order runs through the pts; key frames fall where ffprobe decodes them.
        const std::vector<qint32> &order = index.displayOrder();
        QCOMPARE(order.size(), size_t(60));
        QList<int> keys;
        for (size_t shown = 0; shown < order.size(); ++shown) {
            const IndexedFrame &frame = index.frames()[size_t(order[shown])];
            if (shown > 0)
                QVERIFY(index.frames()[size_t(order[shown - 1])].pts < frame.pts);
            if (frame.isKey())
                keys << int(shown);
        }
        QCOMPARE(keys, TestMedia::keyFrames(path(file)));
        QCOMPARE(index.startPts(), index.frames()[size_t(order.front())].pts);
    }

    // An MP4 cut without re-encoding starts at the key frame before the cut: its edit list hides the
    // frames before the cut, which are decoded but not shown. They stay in the index, marked.
    void mp4EditListHidesFrames()
    {
        const QString cut = path("edit_list_cut.mp4");
        QVERIFY(ffmpeg({"-ss", "1.1", "-i", path("source.mp4"), "-c", "copy", "-an", cut}));
        SourceIndex index;
        QCOMPARE(index.build(cut), SourceIndex::Status::Done);
        QCOMPARE(index.reading(), SourceIndex::Reading::MovieBox);
        QCOMPARE(indexedPackets(index), probedPackets(cut));
        int hidden = 0;
        for (const IndexedFrame &frame : index.frames()) {
            QCOMPARE(bool(frame.flags & IndexedFrame::Discard), frame.pts < 0);
            hidden += frame.flags & IndexedFrame::Discard ? 1 : 0;
        }
        QVERIFY2(hidden > 0, "no frame hidden by the edit list");
        QCOMPARE(index.frames().size() - size_t(hidden), size_t(TestMedia::frameCount(cut)));
        QVERIFY(index.frames().front().isKey());
    }

    // An MP4 cut short: FFmpeg reads the frames that are there and ends without an error; the index
    // refuses it, naming how many frames the movie box places and how many the file holds.
    void truncatedMp4IsRefused()
    {
        const QByteArray whole = TestMedia::fileBytes(path("movie_first.mp4"));
        const QString truncated = path("truncated.mp4");
        QVERIFY(writeFile(truncated, whole.left(whole.size() * 3 / 4)));
        SourceIndex index;
        QCOMPARE(index.build(truncated), SourceIndex::Status::Failed);
        QVERIFY2(index.error().contains(
                     QStringLiteral("ends early: its movie box places 60 frames, the file holds")),
                 qPrintable(index.error()));
    }

    // A recording that starts mid-group (a transport stream cut at a packet boundary): the pictures
    // before the first key frame are counted, not hidden; the start offset is the stream's own.
    void transportStreamStartingMidGroup()
    {
        QFile source(path("source.ts"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        // Cut at a packet boundary a third into the file: inside the second group of twelve.
        const int cut = (bytes.size() / 3 / 188) * 188;
        const QString midGroup = path("mid_group.ts");
        QVERIFY(writeFile(midGroup, bytes.mid(cut)));

        SourceIndex index;
        QCOMPARE(index.build(midGroup), SourceIndex::Status::Done);
        QCOMPARE(indexedPackets(index), probedPackets(midGroup));
        QVERIFY2(index.firstKeyFrame() > 0, qPrintable(QString::number(index.firstKeyFrame())));
        for (qint64 i = 0; i < index.firstKeyFrame(); ++i)
            QVERIFY(!index.frames()[size_t(i)].isKey());
        QVERIFY(index.frames()[size_t(index.firstKeyFrame())].isKey());
        // The stream's time does not start at 0 (FFmpeg's muxer starts near 1.4 s, and a third is cut).
        QVERIFY(index.startPts() > 2 * 90000);

        // Cut at any byte, the first packets lost with the tables: FFmpeg's own probe takes it for raw
        // H.264 without times; the content says transport stream, and so it is read.
        const QString midPacket = path("mid_packet.ts");
        QVERIFY(writeFile(midPacket, bytes.mid(1000)));
        QCOMPARE(index.build(midPacket), SourceIndex::Status::Done);
        QCOMPARE(index.containerName(), QStringLiteral("mpegts"));
        QCOMPARE(indexedPackets(index), probedPackets(midPacket, "mpegts"));
        QVERIFY(index.startPts() != IndexedFrame::noTimestamp);
    }

    // Two recordings joined: the timestamps leap back; the index records where, and keeps every frame.
    void recordsTimestampJumps()
    {
        const QString later = path("later.ts");
        QVERIFY(ffmpeg({"-i", path("source.mp4"), "-c", "copy", "-output_ts_offset", "100", later}));
        QByteArray joined = TestMedia::fileBytes(later) + TestMedia::fileBytes(path("source.ts"));
        const QString jumping = path("jumping.ts");
        QVERIFY(writeFile(jumping, joined));

        SourceIndex index;
        QCOMPARE(index.build(jumping), SourceIndex::Status::Done);
        QCOMPARE(indexedPackets(index), probedPackets(jumping));
        QCOMPARE(index.frames().size(), size_t(120));
        QCOMPARE(index.jumps().size(), size_t(1));
        const TimestampJump jump = index.jumps().front();
        QCOMPARE(jump.frame, qint64(60));
        QCOMPARE(jump.previousDts, index.frames()[59].dts);
        QCOMPARE(jump.dts, index.frames()[60].dts);
        // FFmpeg takes the leap back for a wrap and unwraps it: forward by 2^33 less 100 s.
        QVERIFY(qAbs(jump.dts - jump.previousDts) > 90 * 90000);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // empty: made with ffmpeg
        QTest::addColumn<QString>("error");
        QTest::newRow("not media") << "text.mkv" << QByteArray("not a video at all\n")
                                   << "is not one that can be cut (no container recognised)";
        QTest::newRow("RIFF") << "riff.mp4" << QByteArray("RIFF\0\0\0\0AVI LIST", 16)
                              << "is not one that can be cut (an AVI file)";
        QTest::newRow("damaged Matroska")
            << "damaged.mkv" << QByteArray("\x1A\x45\xDF\xA3\x80\x00\x00", 7) << "cannot be opened";
        QTest::newRow("audio only") << "audio.mka" << QByteArray() << "has no video stream";
    }
    void refusals()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        if (content.isEmpty())
            QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.5", path(file)}));
        else
            QVERIFY(writeFile(path(file), content));
        SourceIndex index;
        QCOMPARE(index.build(path(file)), SourceIndex::Status::Failed);
        QVERIFY2(index.error().contains(error), qPrintable(index.error()));
        QVERIFY(index.error().contains(path(file)));
        QVERIFY(index.frames().empty());
    }

    // The flag ends the reading and the index stays empty; progress ends at the file's size.
    void abortAndProgress()
    {
        std::atomic<bool> abort{true};
        SourceIndex index;
        for (const char *file : {"source.ts", "source.mkv", "source.mp4"}) {
            QCOMPARE(index.build(path(file), {}, &abort), SourceIndex::Status::Aborted);
            QVERIFY2(index.frames().empty(), file);
        }

        abort = false;
        QList<QPair<qint64, qint64>> reports;
        const auto progress = [&reports](qint64 done, qint64 total) { reports.append({done, total}); };
        QCOMPARE(index.build(path("source.ts"), progress, &abort), SourceIndex::Status::Done);
        const qint64 size = QFileInfo(path("source.ts")).size();
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), qMakePair(size, size));
    }

    // The cache gives back the same index; a damaged, truncated, foreign or stale one is ignored.
    void cacheRoundTripAndRejections()
    {
        const QString source = path("source.ts");
        SourceIndex built;
        QCOMPARE(built.build(path("jumping.ts")), SourceIndex::Status::Done); // with a jump to keep
        const QString jumpingSource = path("jumping.ts");
        const std::optional<FileSignature> signature = FileSignature::of(jumpingSource);
        QVERIFY(signature);
        const QString cache = path(SourceIndexFile::fileName(*signature));
        QVERIFY(cache.endsWith(QStringLiteral("-%1.index").arg(signature->size)));
        QString error;
        QVERIFY2(SourceIndexFile::save(cache, built, *signature, &error), qPrintable(error));
        // Written whole: no temporary file is left beside it.
        QCOMPARE(QDir(m_dir.path()).entryList({"*.index*"}), QStringList{QFileInfo(cache).fileName()});

        QString why;
        std::optional<SourceIndex> loaded = SourceIndexFile::load(cache, *signature, &why);
        QVERIFY2(loaded, qPrintable(why));
        QVERIFY(loaded->frames() == built.frames());
        QVERIFY(loaded->jumps() == built.jumps());
        QVERIFY(loaded->displayOrder() == built.displayOrder());
        QCOMPARE(loaded->timeBase(), built.timeBase());
        QCOMPARE(loaded->containerName(), built.containerName());
        QCOMPARE(loaded->firstKeyFrame(), built.firstKeyFrame());
        QCOMPARE(loaded->startPts(), built.startPts());
        QCOMPARE(loaded->streamIndex(), built.streamIndex());
        QCOMPARE(loaded->height(), built.height());

        const QByteArray good = TestMedia::fileBytes(cache);
        const auto rejectedWith = [&](const QByteArray &bytes, const FileSignature &expected) {
            const QString damaged = path("damaged.index");
            if (!writeFile(damaged, bytes))
                return QStringLiteral("not written");
            QString reason;
            return SourceIndexFile::load(damaged, expected, &reason) ? QString() : reason;
        };
        QByteArray flipped = good;
        flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x10);
        QVERIFY(rejectedWith(flipped, *signature).contains("damaged"));
        QVERIFY(rejectedWith(good.left(good.size() - 7), *signature).contains("damaged"));
        QVERIFY(rejectedWith(QByteArray(), *signature).contains("not an index"));
        QVERIFY(rejectedWith(QByteArray(4096, 'x'), *signature).contains("not an index"));
        // Another version, its hash made right: still not read.
        QByteArray otherVersion = good.left(good.size() - 20);
        qToLittleEndian<quint32>(SourceIndexFile::version() + 1, otherVersion.data() + 8);
        otherVersion += QCryptographicHash::hash(otherVersion, QCryptographicHash::Sha1);
        QVERIFY(rejectedWith(otherVersion, *signature).contains("another version"));
        // The cache of another source.
        const std::optional<FileSignature> other = FileSignature::of(source);
        QVERIFY(other);
        QVERIFY(SourceIndexFile::fileName(*other) != SourceIndexFile::fileName(*signature));
        QVERIFY(rejectedWith(good, *other).contains("another state"));

        // The source rewritten with the same size and time, or touched: stale.
        QByteArray changed = TestMedia::fileBytes(jumpingSource);
        changed[changed.size() - 100] = char(changed[changed.size() - 100] ^ 1);
        QVERIFY(writeFile(jumpingSource, changed));
        const std::optional<FileSignature> rewritten = FileSignature::of(jumpingSource);
        QVERIFY(rewritten && rewritten->size == signature->size && rewritten->hash != signature->hash);
        QVERIFY(!SourceIndexFile::load(cache, *rewritten));
        changed[changed.size() - 100] = char(changed[changed.size() - 100] ^ 1);
        QVERIFY(writeFile(jumpingSource, changed));
        struct utimbuf times = {1000000, 1000000};
        QCOMPARE(::utime(QFile::encodeName(jumpingSource).constData(), &times), 0);
        const std::optional<FileSignature> touched = FileSignature::of(jumpingSource);
        QVERIFY(touched && touched->hash == signature->hash);
        QVERIFY(!SourceIndexFile::load(cache, *touched));

        // A cache that cannot be written is an error, not a half file.
        QVERIFY(!SourceIndexFile::save(path("missing/folder.index"), built, *signature, &error));
        QVERIFY2(error.contains("missing/folder.index"), qPrintable(error));
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestSourceIndex)
#include "tst_source_index.moc"
