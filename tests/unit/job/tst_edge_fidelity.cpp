// Re-encoded edges judged against the source as a player sees both: the quality of every
// re-encoded frame, the edges' bit rate, the stream's description (aspect, colour, field order,
// profile, level), the video track's own properties and the x264 settings that shape the stream.
#include "cutting/cut_plan.h"
#include "job/cut_job.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "tool_folder.h"
#include "verify/verify_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const FrameRanges s_cuts{{10, 60}, {80, 95}};

// One "key=value" list per x264 settings SEI in a file, in file order.
QList<QMap<QString, QString>> x264Settings(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    QList<QMap<QString, QString>> result;
    static const QRegularExpression item(QStringLiteral("(\\w+)=([^ ]+)"));
    for (int at = data.indexOf("x264 - core"); at >= 0; at = data.indexOf("x264 - core", at + 1)) {
        const int options = data.indexOf("options: ", at);
        const int end = data.indexOf('\0', options);
        QMap<QString, QString> settings;
        auto matches = item.globalMatch(QString::fromLatin1(data.mid(options, end - options)));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            settings.insert(match.captured(1), match.captured(2));
        }
        result << settings;
    }
    return result;
}

// The first video stream as ffprobe describes it.
QJsonObject probeVideo(const QString &path)
{
    QByteArray out;
    TestMedia::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path},
                   &out);
    return QJsonDocument::fromJson(out).object().value("streams").toArray().first().toObject();
}

// The video track as mkvmerge identifies it.
QJsonObject mkvVideoTrack(const QString &path)
{
    QByteArray out;
    TestMedia::run("mkvmerge", {"-J", path}, &out);
    for (const QJsonValue &track : QJsonDocument::fromJson(out).object().value("tracks").toArray()) {
        if (track.toObject().value("type").toString() == "video")
            return track.toObject().value("properties").toObject();
    }
    return {};
}

// Packet sizes of the first video stream in presentation order.
QList<int> packetSizes(const QString &path)
{
    QByteArray out;
    TestMedia::run(
        "ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,size", "-of", "csv=p=0", path},
        &out);
    QList<QPair<qint64, int>> packets;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() == 2)
            packets << qMakePair(fields.at(0).toLongLong(), fields.at(1).toInt());
    }
    std::sort(packets.begin(), packets.end());
    QList<int> sizes;
    for (const auto &packet : packets)
        sizes << packet.second;
    return sizes;
}

} // namespace

class TestEdgeFidelity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void edgesMatchTheSource_data();
    void edgesMatchTheSource();
    void losslessSourceCutsExactly();

private:
    QTemporaryDir m_dir;
};

void TestEdgeFidelity::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is not built");
    QString missing;
    QVERIFY2(ToolFolder::findRealTools(&missing), qPrintable(missing));
}

void TestEdgeFidelity::edgesMatchTheSource_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("x264");
    QTest::addColumn<QStringList>("track"); // mkvmerge options of the source's video track
    QTest::addColumn<bool>("stripSettings");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<double>("maxRate"); // the edges' bits against the source's same frames

    const QStringList plainTrack;
    QTest::newRow("grain, strict pyramid, 4 slices, BT.709, SAR, container properties")
        << "noise=alls=30:allf=t,setsar=46/45"
        << QStringList{"crf=21",          "b-pyramid=strict", "slices=4",
                       "colorprim=bt709", "transfer=bt709",   "colormatrix=bt709"}
        << QStringList{"--language",
                       "0:fr",
                       "--track-name",
                       "0:Bild \"1\"",
                       "--default-track-flag",
                       "0:no",
                       "--forced-display-flag",
                       "0:yes",
                       "--cropping",
                       "0:0,4,0,4",
                       "--display-dimensions",
                       "0:640x360",
                       "--tags",
                       "0:TAGS"}
        << false << "testsrc2"
        << "yuv420p" << 2.0;
    QTest::newRow("clean, normal pyramid, full range")
        << "" << QStringList{"crf=21", "b-pyramid=normal", "fullrange=on", "colormatrix=smpte170m"}
        << plainTrack << false << "testsrc2"
        << "yuv420p" << 2.0;
    QTest::newRow("no encoder settings, no CABAC, no 8x8 transform")
        << "" << QStringList{"crf=21", "cabac=0", "8x8dct=0", "ref=2"} << plainTrack << true << "testsrc2"
        << "yuv420p" << 2.0;
    // Quantizers: x264's --qp at 10 bits counts 12 below the slices' scale; a slice carries the
    // quantizer of its first macroblock, which adaptive quantization puts far from the picture's
    // own, more so with several slices; fine detail that costs little in P-frames.
    QTest::newRow("10-bit, 4 slices") << "" << QStringList{"slices=4"} << plainTrack << false << "testsrc2"
                                      << "yuv420p10le" << 2.0;
    // At this size both goals meet at one quantizer only (QP 21: 42.2 dB at 2.0 times the bits); the
    // edge keeps the quality (QP 20: 43 dB). Its edges are 15 frames, whose IDR picture alone is
    // a third of their bits: 2.45 times the source's.
    QTest::newRow("mandelbrot") << "" << QStringList{} << plainTrack << false << "mandelbrot"
                                << "yuv420p" << 2.5;
}

void TestEdgeFidelity::edgesMatchTheSource()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, x264);
    QFETCH(QStringList, track);
    QFETCH(bool, stripSettings);
    QFETCH(QString, pattern);
    QFETCH(QString, pixelFormat);
    QFETCH(double, maxRate);

    const QString name = QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    TestMedia::SourceOptions options;
    options.width = 320;
    options.height = 180;
    options.frames = 100;
    options.gop = 25;
    options.bframes = 3;
    options.sceneCut = false;
    options.audio = false;
    options.videoFilter = filter;
    options.extraX264Params = x264;
    options.pattern = pattern;
    options.pixelFormat = pixelFormat;
    const QString made = m_dir.filePath(name + "-made.mkv");
    QVERIFY(TestMedia::makeSource(made, options));
    QString raw = made;
    if (stripSettings) {
        raw = m_dir.filePath(name + "-plain.mkv");
        QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-i", made, "-c", "copy", "-bsf:v",
                                          "filter_units=remove_types=6", raw}));
        QVERIFY(x264Settings(raw).isEmpty());
    }
    const QString tags = m_dir.filePath(name + "-tags.xml");
    QFile tagFile(tags);
    QVERIFY(tagFile.open(QIODevice::WriteOnly));
    tagFile.write(
        "<?xml version=\"1.0\"?>\n<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>"
        "<Simple><Name>DIRECTOR</Name><String>Jeanne &amp; Co</String></Simple></Tag></Tags>\n");
    tagFile.close();
    const QString source = m_dir.filePath(name + ".mkv");
    QStringList merge{"-q", "-o", source};
    for (const QString &option : track)
        merge << (option == "0:TAGS" ? "0:" + tags : option);
    QVERIFY(TestMedia::run("mkvmerge", merge << raw));

    CutJobSettings settings;
    settings.source = source;
    settings.cuts = s_cuts;
    settings.output = m_dir.filePath(name + "-cut.mkv");
    settings.tempFolder = m_dir.path();
    CutJob job(settings);
    QStringList log;
    connect(&job, &CutJob::message, [&log](const Message &message) { log << message.text; });
    bool ended = false;
    connect(&job, &CutJob::finished, [&ended] { ended = true; });
    job.start();
    QVERIFY(QTest::qWaitFor([&ended] { return ended; }, 300000));
    QVERIFY2(job.status() == CutJob::Status::DoneOk || job.status() == CutJob::Status::DoneWithWarnings,
             qPrintable(job.reason() + "\n" + log.join('\n')));
    const QString output = settings.output;
    QCOMPARE(TestMedia::decodeErrors(output), QString());

    // Which output frames were re-encoded, and the source frame each one shows.
    QList<int> wanted;
    for (const FrameRange &cut : s_cuts) {
        for (int f = cut.start; f < cut.end; ++f)
            wanted << f;
    }
    // A run of a few frames after a group's copied head costs its own IDR picture: its bits are
    // judged by the frames it saved from re-encoding, not by the source's few B-frames; the rate
    // goal is measured over the runs of a full mini-group and more.
    QSet<int> encoded;
    QSet<int> rated;
    for (const PlanPiece &piece : job.plan().pieces) {
        if (piece.kind != PlanPiece::Kind::Encode)
            continue;
        for (const FrameRange &range : piece.keptSourceRanges()) {
            for (int f = range.start; f < range.end; ++f) {
                encoded << f;
                if (range.count() > options.bframes + 1)
                    rated << f;
            }
        }
    }
    QVERIFY(!encoded.isEmpty());
    const QList<QByteArray> sourceFrames = TestMedia::rawFrames(source);
    const QList<QByteArray> outputFrames = TestMedia::rawFrames(output);
    const QList<int> sourceSizes = packetSizes(source);
    const QList<int> outputSizes = packetSizes(output);
    QCOMPARE(outputFrames.size(), wanted.size());
    QCOMPARE(outputSizes.size(), wanted.size());
    double lowest = 1000;
    qint64 edgeBytes = 0;
    qint64 sourceBytes = 0;
    for (int j = 0; j < wanted.size(); ++j) {
        const int f = wanted.at(j);
        if (!encoded.contains(f)) {
            QVERIFY2(outputFrames.at(j) == sourceFrames.at(f), qPrintable(QString("copied frame %1").arg(f)));
            continue;
        }
        lowest = qMin(lowest, TestMedia::psnr(outputFrames.at(j), sourceFrames.at(f)));
        if (!rated.contains(f))
            continue;
        edgeBytes += outputSizes.at(j);
        sourceBytes += sourceSizes.at(f);
    }
    QVERIFY(!rated.isEmpty());
    const double seconds = rated.size() / 25.0;
    qInfo("%s: lowest PSNR %.2f dB over %d re-encoded frames; edges of %d frames %.0f kbit/s, source %.0f "
          "kbit/s",
          QTest::currentDataTag(), lowest, int(encoded.size()), int(rated.size()),
          edgeBytes * 8 / seconds / 1000, sourceBytes * 8 / seconds / 1000);
    QVERIFY2(lowest >= 42, qPrintable(QString::number(lowest)));
    QVERIFY2(edgeBytes <= maxRate * sourceBytes,
             qPrintable(QString("%1 vs %2").arg(edgeBytes).arg(sourceBytes)));

    // The stream says what the source says.
    const QJsonObject in = probeVideo(source);
    const QJsonObject out = probeVideo(output);
    for (const char *key :
         {"profile", "level", "refs", "has_b_frames", "sample_aspect_ratio", "display_aspect_ratio",
          "field_order", "color_range", "color_space", "color_transfer", "color_primaries", "pix_fmt"})
        QVERIFY2(out.value(key) == in.value(key),
                 qPrintable(QString("%1: %2 became %3")
                                .arg(key, in.value(key).toVariant().toString(),
                                     out.value(key).toVariant().toString())));
    const QJsonObject inTrack = mkvVideoTrack(source);
    const QJsonObject outTrack = mkvVideoTrack(output);
    QStringList keys{"display_dimensions", "display_unit",
                     "language",           "language_ietf",
                     "track_name",         "default_track",
                     "forced_track",       "color_matrix_coefficients",
                     "color_range",        "color_transfer_characteristics",
                     "color_primaries"};
    for (const QString &key : inTrack.keys()) {
        if (key.startsWith("tag_") && key != "tag_bps" && key != "tag_duration" &&
            !key.startsWith("tag_number"))
            keys << key;
        if (key.startsWith("cropping"))
            keys << key;
    }
    for (const QString &key : qAsConst(keys))
        QVERIFY2(outTrack.value(key) == inTrack.value(key),
                 qPrintable(QString("%1: %2 became %3")
                                .arg(key, inTrack.value(key).toVariant().toString(),
                                     outTrack.value(key).toVariant().toString())));
    if (!track.isEmpty())
        QCOMPARE(outTrack.value("tag_director").toString(), QString("Jeanne & Co"));

    // Each edge's x264 settings keep the ones that shape the source's stream.
    const QList<QMap<QString, QString>> sourceSettings = x264Settings(source);
    const QList<QMap<QString, QString>> edgeSettings = x264Settings(output);
    QVERIFY(!edgeSettings.isEmpty());
    if (!stripSettings) {
        QCOMPARE(sourceSettings.size(), 1);
        for (const auto &edge : edgeSettings) {
            for (const char *key : {"cabac", "ref", "8x8dct", "bframes", "b_pyramid", "weightb", "weightp",
                                    "slices", "interlaced", "constrained_intra", "open_gop", "cqm", "direct"})
                QVERIFY2(edge.value(key) == sourceSettings.first().value(key),
                         qPrintable(QString("%1: %2 became %3")
                                        .arg(key, sourceSettings.first().value(key), edge.value(key))));
        }
    } else {
        // Without them the parameter sets tell: reference count and reorder depth are compared above.
        for (const auto &edge : edgeSettings) {
            QCOMPARE(edge.value("cabac"), QString("0"));
            QCOMPARE(edge.value("8x8dct"), QString("0"));
        }
    }
}

// A lossless source (x264 --qp 0: High 4:4:4 Predictive with transform bypass) gets lossless edges
// under the copies' own parameter sets: every kept frame decodes to the source's, edges and copies,
// as a player decodes across the joins, and the check says so.
void TestEdgeFidelity::losslessSourceCutsExactly()
{
    TestMedia::SourceOptions options;
    options.height = 180;
    options.frames = 100;
    options.gop = 25;
    options.bframes = 3;
    options.sceneCut = false;
    options.audio = false;
    options.extraX264Params = QStringList{"qp=0"};
    const QString source = m_dir.filePath("lossless.mkv");
    QVERIFY(TestMedia::makeSource(source, options));
    QCOMPARE(probeVideo(source).value("profile").toString(), QString("High 4:4:4 Predictive"));

    CutJobSettings settings;
    settings.source = source;
    settings.cuts = s_cuts;
    settings.output = m_dir.filePath("lossless-cut.mkv");
    settings.tempFolder = m_dir.path();
    CutJob job(settings);
    QStringList log;
    connect(&job, &CutJob::message, [&log](const Message &message) { log << message.text; });
    bool ended = false;
    connect(&job, &CutJob::finished, [&ended] { ended = true; });
    job.start();
    QVERIFY(QTest::qWaitFor([&ended] { return ended; }, 300000));
    QVERIFY2(job.status() == CutJob::Status::DoneOk || job.status() == CutJob::Status::DoneWithWarnings,
             qPrintable(job.reason() + "\n" + log.join('\n')));
    QVERIFY2(!log.filter("--qp 0").isEmpty(), qPrintable(log.join('\n')));

    const QString output = settings.output;
    QCOMPARE(TestMedia::decodeErrors(output), QString());
    const QStringList sourceMd5 = TestMedia::frameMd5s(source);
    QStringList wanted;
    for (const FrameRange &cut : s_cuts)
        wanted += sourceMd5.mid(cut.start, cut.count());
    QCOMPARE(TestMedia::frameMd5s(output), wanted);
    QCOMPARE(probeVideo(output).value("profile").toString(), QString("High 4:4:4 Predictive"));
    const VerifyReport *report = job.report();
    QVERIFY(report && report->passed);
    QVERIFY(report->reencodedFrames > 0);
    QVERIFY(std::isinf(report->lowestPsnrDb));
}

QTEST_GUILESS_MAIN(TestEdgeFidelity)
#include "tst_edge_fidelity.moc"
