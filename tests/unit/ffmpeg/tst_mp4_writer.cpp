/*
 * Tests the MP4 writer and its track check against the external tools ffmpeg, ffprobe and
 * mkvmerge. initTestCase builds one Matroska source, and each test writes that source or a variant
 * of it through Mp4Writer. The result is judged by comparing the tools' view of the output with
 * their view of the input. The helpers in the anonymous namespace run a tool and reduce its output
 * to string lists or JSON that can be compared directly. All files live in m_dir, and inputs made
 * by one data row are reused by later rows when the file already exists, so the rows depend on the
 * order they were added. m_audioEncoders is filled by the data function and read by the test body,
 * which relies on QtTest calling the data function first.
 */
#include "ffmpeg/mp4_writer.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

// Lets the verdict kind serve as a QTest column type, so the data table can carry it and QFETCH
// can read it back.
Q_DECLARE_METATYPE(Mp4TrackVerdict::Kind)

namespace {

using TestMedia::probeJson;
using TestMedia::run;
using TestMedia::topLevelBoxes;

// The presentation times of one kind of stream's packets ("v", "a"), in file order, as ffprobe prints them.
QStringList packetTimes(const QString &path, const QString &kind)
{
    QByteArray out;
    // The stream is picked as "<kind>:0", so "v" selects the first video stream and "a" the first
    // audio stream; the times come back as text, one per line.
    run(QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", kind + ":0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
         path},
        &out);
    // SkipEmptyParts drops the empty piece after the final newline. The times stay text, so the
    // two files must print the same digits to compare equal.
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Size and MD5 of every decoded frame of the first stream of a kind (its times left out: the time bases
// of the two containers differ), as stored: a rotation is not applied.
QStringList decodedMd5s(const QString &path, const QString &kind)
{
    QByteArray out;
    // -noautorotate keeps the stored picture, and passthrough keeps every frame without
    // duplicating or dropping any to fit a frame rate.
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-noautorotate", "-i", path, "-map", "0:" + kind + ":0", "-fps_mode", "passthrough",
         "-f", "framemd5", "-"},
        &out);
    QStringList frames;
    for (const QString &line : QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // framemd5 output begins with header lines marked '#'; they describe the container and
        // would differ between the two files.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // A framemd5 line is "stream, dts, pts, duration, size, hash", so section 4 onward keeps
        // only the size and the hash.
        frames << line.section(QLatin1Char(','), 4).simplified();
    }
    return frames;
}

// The MD5 of every picture of the video with the first subtitle track drawn over it.
QStringList overlaidMd5s(const QString &path)
{
    QByteArray out;
    // The overlay filter draws the first subtitle stream over the video, so each hash is of the
    // picture a player would show.
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", path, "-filter_complex", "[0:v][0:s]overlay", "-fps_mode", "passthrough", "-f",
         "framemd5", "-"},
        &out);
    QStringList frames;
    for (const QString &line : QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('#')))
            frames << line.section(QLatin1Char(','), 5).simplified();
    }
    return frames;
}

// (title, start in ms) of each chapter.
QList<QPair<QString, int>> chapterList(const QString &path)
{
    QList<QPair<QString, int>> chapters;
    for (const QJsonValue &value : probeJson(path, {"-show_chapters"}).value("chapters").toArray()) {
        const QJsonObject chapter = value.toObject();
        // ffprobe prints start_time as a string of seconds, which is converted to rounded
        // milliseconds; for example "1.500000" becomes 1500.
        chapters << qMakePair(chapter.value("tags").toObject().value("title").toString(),
                              qRound(chapter.value("start_time").toString().toDouble() * 1000));
    }
    return chapters;
}

QJsonArray streams(const QString &path)
{
    return probeJson(path, {"-show_streams"}).value("streams").toArray();
}

QString matroskaCodecId(const QString &path, int track)
{
    QByteArray out;
    // mkvmerge -J prints the file's identification as JSON. The track argument indexes its
    // "tracks" array, and an index past the end yields an empty string.
    run(QStringLiteral("mkvmerge"), {"-J", path}, &out);
    const QJsonArray tracks = QJsonDocument::fromJson(out).object().value("tracks").toArray();
    return tracks.at(track).toObject().value("properties").toObject().value("codec_id").toString();
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are listed too, so a dot-named leftover is caught. The listing is sorted by
    // name, so it compares stably with an expected list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The finished cut written as MP4 in this process: every frame and time as in the Matroska file, the
// index in front, subtitles as timed text, chapters and tags; parameter sets that change; what MP4
// cannot hold; an abort.
class TestMp4Writer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The temporary directory and everything the tests write into it are removed when the test
        // object is destroyed.
        QVERIFY(m_dir.isValid());
        // x264 with B-frames, AAC, SubRip, chapters and a title.
        const QString av = m_dir.filePath("av.mkv");
        TestMedia::SourceOptions options;
        options.frames = 75;
        options.bframes = 3;
        // 75 frames with up to 3 B-frames, so decoding order and presentation order differ and the
        // timestamps must survive the reordering.
        QVERIFY(TestMedia::makeSource(av, options));
        const QString sound = m_dir.filePath("sound.mka");
        // A 3-second 880 Hz tone in AAC becomes the second audio track.
        QVERIFY(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000",
                               "-t", "3", "-c:a", "aac", sound}));
        const QString srt = m_dir.filePath("cues.srt");
        // The same cues go into both subtitle files, so both tracks must read back as m_cues.
        QVERIFY(TestMedia::writeSubtitleFile(srt, m_cues));
        const QString ass = m_dir.filePath("cues.ass");
        QVERIFY(TestMedia::writeSubtitleFile(ass, m_cues));
        const QString chapters = m_dir.filePath("chapters.xml");
        QVERIFY(TestMedia::writeChapterFile(chapters, {{"One", 0}, {"Two", 1500000000}}));
        m_source = m_dir.filePath("cut.mkv");
        // mkvmerge numbers the output tracks in input order: video, the "Ton" audio, the "Sound"
        // audio, then the SubRip and ASS subtitles. writesTheCut checks the streams at exactly
        // those positions. The ASS file gets no language or name.
        QVERIFY(run("mkvmerge", {"-q",
                                 "-o",
                                 m_source,
                                 "--title",
                                 "A title",
                                 "--chapters",
                                 chapters,
                                 "--language",
                                 "0:de",
                                 "--track-name",
                                 "0:Bild",
                                 "--language",
                                 "1:fr",
                                 "--track-name",
                                 "1:Ton",
                                 "--default-track-flag",
                                 "1:no",
                                 av,
                                 "--language",
                                 "0:en",
                                 "--track-name",
                                 "0:Sound",
                                 "--default-track-flag",
                                 "0:yes",
                                 sound,
                                 "--language",
                                 "0:en",
                                 "--track-name",
                                 "0:Untertitel",
                                 "--forced-display-flag",
                                 "0:yes",
                                 srt,
                                 ass}));
    }

    void writesTheCut()
    {
        const QString output = m_dir.filePath("cut.mp4");
        Mp4Writer writer(m_source, output);
        QList<int> progress;
        // The callback records every percentage, so the test can check that the values never go
        // down and end at 100.
        writer.setProgress([&progress](int percent) { progress << percent; });
        QCOMPARE(writer.write(), Mp4Writer::Result::Written);
        QVERIFY2(writer.error().isEmpty(), qPrintable(writer.error()));
        QCOMPARE(writer.videoSampleEntry(), QStringLiteral("avc1"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));

        // Fast start: the index before the media data.
        const QStringList boxes = topLevelBoxes(output);
        // The first test requires moov to be present, because a missing mdat gives indexOf -1 and
        // fails the second test, and a missing moov would otherwise slip through.
        QVERIFY2(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"),
                 qPrintable(boxes.join(' ')));
        QCOMPARE(boxes.first(), QStringLiteral("ftyp"));

        // Frames and times as in the Matroska file, decoded as a player does.
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        const QStringList video = decodedMd5s(m_source, "v");
        // 75 is the frame count the source was made with.
        QCOMPARE(video.size(), 75);
        QCOMPARE(decodedMd5s(output, "v"), video);
        QCOMPARE(TestMedia::frameMd5s(output), TestMedia::frameMd5s(m_source));
        const QStringList audio = decodedMd5s(m_source, "a");
        QVERIFY(!audio.isEmpty());
        QCOMPARE(decodedMd5s(output, "a"), audio);
        // Comparing the printed times shows that every packet keeps its time, including the
        // B-frame reordering.
        QCOMPARE(packetTimes(output, "v"), packetTimes(m_source, "v"));
        QCOMPARE(packetTimes(output, "a"), packetTimes(m_source, "a"));

        // The subtitles as timed text with their cues' times.
        const QJsonArray tracks = streams(output);
        // The video, two audio and two subtitle streams come first; any further streams are
        // allowed.
        QVERIFY(tracks.size() >= 5);
        // SubRip and ASS alike.
        for (int track = 0; track < 2; ++track) {
            // Streams 3 and 4 are the SubRip and ASS tracks in mkvmerge's order, while
            // subtitleCues counts subtitle tracks only, from 0.
            QCOMPARE(tracks[3 + track].toObject().value("codec_name").toString(), QStringLiteral("mov_text"));
            const QList<TestMedia::SubtitleCue> cues = TestMedia::subtitleCues(output, track);
            QCOMPARE(cues.size(), m_cues.size());
            for (int i = 0; i < cues.size(); ++i) {
                // Times are compared in rounded milliseconds, for example 1.2 s gives 1200, so the
                // MP4 timescale's rounding below a millisecond does not fail the test.
                QCOMPARE(qRound(cues[i].start * 1000), qRound(m_cues[i].start * 1000));
                QCOMPARE(qRound(cues[i].end * 1000), qRound(m_cues[i].end * 1000));
                // What is left of the ASS style comes back as SubRip's font tags.
                QString text = cues[i].text;
                // Only the ASS track is stripped of tags. The SubRip text must match as written,
                // including the line break in "Two\nlines".
                if (track == 1)
                    text.remove(QRegularExpression("<[^>]*>"));
                QCOMPARE(text, m_cues[i].text);
            }
        }

        // Track order, languages, names, flags; chapters; tags.
        // MP4 marks one track of each kind as the default (enabled) one.
        const QStringList languages{"ger", "fre", "eng", "eng"};
        // MP4 stores three-letter language codes, so the source's "de" and "fr" come back as "ger"
        // and "fre".
        const QStringList names{"Bild", "Ton", "Sound", "Untertitel"};
        // The "Ton" track reads 0 because the source marks it as not default, while "Sound" keeps
        // the default.
        const QList<int> defaults{1, 0, 1, 1};
        const QStringList types{"video", "audio", "audio", "subtitle"};
        for (int i = 0; i < 4; ++i) {
            const QJsonObject stream = tracks[i].toObject();
            QCOMPARE(stream.value("codec_type").toString(), types[i]);
            QCOMPARE(stream.value("tags").toObject().value("language").toString(), languages[i]);
            QCOMPARE(stream.value("tags").toObject().value("handler_name").toString(), names[i]);
            QCOMPARE(stream.value("disposition").toObject().value("default").toInt(), defaults[i]);
        }
        // The forced flag comes from --forced-display-flag on the SubRip track.
        QCOMPARE(tracks[3].toObject().value("disposition").toObject().value("forced").toInt(), 1);
        QCOMPARE(chapterList(output), chapterList(m_source));
        QCOMPARE(chapterList(output).size(), 2);
        const QJsonObject tags =
            probeJson(output, {"-show_format"}).value("format").toObject().value("tags").toObject();
        const QJsonObject sourceTags =
            probeJson(m_source, {"-show_format"}).value("format").toObject().value("tags").toObject();
        QCOMPARE(tags.value("title").toString(), QStringLiteral("A title"));
        // This guards the next comparison from passing on two empty strings.
        QVERIFY(!sourceTags.value("creation_time").toString().isEmpty());
        QCOMPARE(tags.value("creation_time").toString(), sourceTags.value("creation_time").toString());
        // filter matches a substring, so any leftover name containing ".part" fails the test.
        QCOMPARE(filesIn(m_dir.path()).filter(".part"), QStringList());
        // The mode any new file gets, not a temporary file's private one.
        QFile plain(m_dir.filePath("plain"));
        // NewOnly fails if "plain" already exists, so this file is freshly created with the mode
        // the process gives new files.
        QVERIFY(plain.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QCOMPARE(QFileInfo(output).permissions(), plain.permissions());
    }

    // The job's joins: pieces from x264 runs with other settings carry their own parameter sets in band,
    // and mkvmerge's configuration record holds only one piece's. In MP4 they go in as avc3, and the
    // file decodes frame for frame as the Matroska file does.
    void changingParameterSets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("MP4") << "joined.mp4";
        QTest::newRow("MOV, rotated") << "joined.mov";
    }
    void changingParameterSets()
    {
        QFETCH(QString, name);
        const QString first = m_dir.filePath("first.264");
        const QString second = m_dir.filePath("second.264");
        const QString joined = m_dir.filePath("joined.mkv");
        // The joined source is made by the first row and reused by the second.
        if (!QFile::exists(joined)) {
            // The first piece is 50 frames of testsrc2 with 3 B-frames, a 25-frame group and 3
            // reference frames, written as a raw H.264 stream without a container.
            QVERIFY(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                   "-frames:v", "50", "-c:v", "libx264", "-bf", "3", "-g", "25",
                                   "-x264-params", "ref=3", "-f", "h264", first}));
            // The second piece uses another picture, 40 frames, 1 B-frame, 12-frame groups, CAVLC
            // and a chroma QP offset, so its parameter sets differ from the first piece's.
            QVERIFY(
                run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "mandelbrot=size=320x240:rate=25",
                               "-frames:v", "40", "-c:v", "libx264", "-bf", "1", "-g", "12", "-x264-params",
                               "ref=1:cabac=0:chroma-qp-offset=2", "-f", "h264", second}));
            // "+" appends the second file to the first. The raw streams carry no timestamps, so
            // the default duration gives them 25 fps; the joined file holds 50 + 40 = 90 frames.
            QVERIFY(run("mkvmerge", {"-q", "-o", joined, "--default-duration", "0:25fps",
                                     "--fix-bitstream-timing-information", "0:1", first, "+", second}));
        }
        const QString output = m_dir.filePath(name);
        Mp4Writer writer(joined, output);
        // Only the MOV row sets a rotation and a creation_time, so one run also covers both of
        // those settings.
        const bool rotated = name.endsWith(".mov");
        if (rotated) {
            writer.setRotation(90);
            writer.setTag("creation_time", "2021-05-06T07:08:09.000000Z");
        }
        QCOMPARE(writer.write(), Mp4Writer::Result::Written);
        QCOMPARE(writer.videoSampleEntry(), QStringLiteral("avc3"));
        const QJsonObject video = streams(output).at(0).toObject();
        QCOMPARE(video.value("codec_tag_string").toString(), QStringLiteral("avc3"));
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        const QStringList frames = decodedMd5s(joined, "v");
        QCOMPARE(frames.size(), 90);
        QCOMPARE(decodedMd5s(output, "v"), frames);
        QCOMPARE(packetTimes(output, "v"), packetTimes(joined, "v"));
        // The rotation shows up in the stream's side data; when nothing is rotated the list may be
        // empty, which the check below reads as 0.
        const QJsonArray sideData = video.value("side_data_list").toArray();
        if (rotated)
            QCOMPARE(probeJson(output, {"-show_format"})
                         .value("format")
                         .toObject()
                         .value("tags")
                         .toObject()
                         .value("creation_time"),
                     QJsonValue("2021-05-06T07:08:09.000000Z"));
        // ffprobe gives the angle counterclockwise.
        QCOMPARE(sideData.isEmpty() ? 0 : sideData[0].toObject().value("rotation").toInt(),
                 rotated ? -90 : 0);
    }

    // What the check says of a track is what FFmpeg 5.1 does with it: a track it copies is written and
    // read back as the same frames (but for the last frame's padding it names), a track it refuses is
    // either not written or not read back as it was.
    void trackCheckMatchesTheMuxer_data()
    {
        QTest::addColumn<QString>("encoder"); // ffmpeg's encoder of the audio, or "vobsub"
        QTest::addColumn<QString>("codecId");
        QTest::addColumn<QString>("output");
        QTest::addColumn<Mp4TrackVerdict::Kind>("kind");
        const auto copied = Mp4TrackVerdict::Kind::Copied;
        const auto refused = Mp4TrackVerdict::Kind::Refused;
        // Each row gives an ffmpeg encoder, the Matroska codec ID mkvmerge must give its stream,
        // and the expected verdict for each of the three outputs.
        const struct
        {
            const char *encoder;
            const char *codecId;
            Mp4TrackVerdict::Kind mp4, m4v, mov;
        } rows[] = {
            {"aac", "A_AAC", copied, copied, copied},
            {"ac3", "A_AC3", copied, copied, copied},
            {"eac3", "A_EAC3", copied, refused, copied},
            {"dca", "A_DTS", copied, refused, copied},
            {"truehd", "A_TRUEHD", copied, refused, refused},
            {"flac", "A_FLAC", copied, refused, refused},
            {"libopus", "A_OPUS", copied, refused, refused},
            {"libmp3lame", "A_MPEG/L3", copied, refused, copied},
            {"mp2", "A_MPEG/L2", refused, refused, copied},
            {"libvorbis", "A_VORBIS", copied, refused, copied},
            {"pcm_s16le", "A_PCM/INT/LIT", refused, refused, copied},
            {"pcm_f32le", "A_PCM/FLOAT/IEEE", refused, refused, copied},
            {"alac", "A_ALAC", refused, refused, refused},
            {"vobsub", "S_VOBSUB", refused, refused, refused},
        };
        for (const auto &row : rows) {
            // Unique audio encoders are collected so that one ffmpeg run can make all the audio
            // inputs; vobsub is made differently.
            if (QLatin1String(row.encoder) != QLatin1String("vobsub") &&
                !m_audioEncoders.contains(row.encoder))
                m_audioEncoders << row.encoder;
            const QList<QPair<const char *, Mp4TrackVerdict::Kind>> outputs{
                {"mp4", row.mp4}, {"m4v", row.m4v}, {"mov", row.mov}};
            // Each table row becomes three test rows, such as "aac in mp4".
            for (const auto &output : outputs)
                QTest::addRow("%s in %s", row.encoder, output.first)
                    << row.encoder << row.codecId << QString::fromLatin1(output.first) << output.second;
        }
    }
    void trackCheckMatchesTheMuxer()
    {
        QFETCH(QString, encoder);
        QFETCH(QString, codecId);
        QFETCH(QString, output);
        QFETCH(Mp4TrackVerdict::Kind, kind);

        const bool subtitles = encoder == QLatin1String("vobsub");
        SourceInfo source;
        if (subtitles) {
            // For the subtitle row the source gets a video track 0 ahead of the subtitle track 1;
            // the audio rows hold a single track 0.
            source.videoTrackId = 0;
            source.videoCodecId = "V_MPEG4/ISO/AVC";
            source.subtitleTracks << SubtitleTrack(1, codecId);
        } else {
            AudioTrack track;
            track.trackId = 0;
            track.codecId = codecId;
            track.name = "Sound";
            source.audioTracks << track;
        }
        // The extensions used here, mp4, m4v and mov, are all expected to map to a flavour, so the
        // optional is dereferenced directly.
        const Mp4TrackCheck check = checkMp4Tracks(source, *mp4FlavourOf("x." + output));
        // The track under test is added last, so the last verdict is its own, after the video's in
        // the subtitle case.
        const Mp4TrackVerdict verdict = check.tracks.last();
        QCOMPARE(verdict.kind, kind);
        if (kind == Mp4TrackVerdict::Kind::Refused) {
            QVERIFY(!check.acceptable());
            QVERIFY2(verdict.text.contains(".mkv output") &&
                         verdict.text.contains(QString("track %1").arg(verdict.trackId)),
                     qPrintable(verdict.text));
        }

        // Each encoder's input is made once, by its first row, and reused by its other two output
        // rows.
        const QString input = m_dir.filePath(encoder + ".mkv");
        if (!QFile::exists(input)) {
            if (subtitles) {
                const QString base = m_dir.filePath("pictures");
                QVERIFY(TestMedia::writeVobSub(base, m_cues));
                const QString video = m_dir.filePath("short.mkv");
                TestMedia::SourceOptions options;
                options.frames = 50;
                options.audio = false;
                QVERIFY(TestMedia::makeSource(video, options));
                // mkvmerge reads the VobSub pair through its .idx file and adds it beside the
                // 50-frame video, which has no audio.
                QVERIFY(run("mkvmerge", {"-q", "-o", input, video, base + ".idx"}));
            } else {
                const QString encoded = m_dir.filePath(encoder + ".ffmpeg.mkv");
                if (!QFile::exists(encoded)) {
                    // Every audio input at once: one ffmpeg run instead of one per encoder.
                    QStringList arguments{"-v",    "error", "-f",
                                          "lavfi", "-i",    "sine=frequency=440:sample_rate=48000"};
                    // Each output gets its own "-map 0:a", so the single sine input feeds every
                    // encoder. The audio is stereo and 1 s long, and "-strict -2" admits
                    // experimental encoders.
                    for (const QString &each : m_audioEncoders)
                        arguments << "-map"
                                  << "0:a"
                                  << "-ac"
                                  << "2"
                                  << "-t"
                                  << "1"
                                  << "-strict"
                                  << "-2"
                                  << "-c:a" << each << m_dir.filePath(each + ".ffmpeg.mkv");
                    QVERIFY(run("ffmpeg", arguments));
                }
                // As the job's files are: muxed by mkvmerge.
                QVERIFY(run("mkvmerge", {"-q", "-o", input, encoded}));
            }
            // This confirms the table's codec ID against what mkvmerge actually assigned; the
            // subtitle track is number 1 because the video comes first.
            QCOMPARE(matroskaCodecId(input, subtitles ? 1 : 0), codecId);
            // The input's frames are decoded once and kept in m_inputFrames, because later rows
            // skip the creation step and only read the stored list.
            if (!subtitles)
                m_inputFrames[input] = decodedMd5s(input, "a");
        }
        const QString written = m_dir.filePath(encoder + "." + output);
        // Any earlier file is removed first, because the writer fails on an output that already
        // exists.
        QFile::remove(written);
        if (subtitles) {
            // The writer copies no bitmap subtitles: FFmpeg's own stream copy shows what the muxer does
            // with them, judged by the pictures a player shows over the video.
            if (!run("ffmpeg", {"-v", "error", "-i", input, "-map", "0", "-c", "copy", written}))
                return;
            const QStringList shown = overlaidMd5s(input);
            QVERIFY(!shown.isEmpty());
            // The shown pictures must match exactly when the verdict is not Refused, and differ
            // when it is.
            QCOMPARE(overlaidMd5s(written) == shown, kind != Mp4TrackVerdict::Kind::Refused);
            return;
        }
        Mp4Writer writer(input, written);
        const Mp4Writer::Result result = writer.write();
        if (result != Mp4Writer::Result::Written) {
            // A refused write must report Failed rather than Cancelled and leave no file behind;
            // only a refused track may fail this way.
            QCOMPARE(result, Mp4Writer::Result::Failed);
            QVERIFY(!QFile::exists(written));
            QCOMPARE(kind, Mp4TrackVerdict::Kind::Refused);
            return;
        }
        // Read back as other audio (MPEG layer 2 as MP3), it decodes differently.
        QStringList before = m_inputFrames.value(input);
        QStringList after = decodedMd5s(written, "a");
        QVERIFY(!before.isEmpty());
        // The one loss the check names: the last frame's padding is played.
        if (verdict.text.contains("padding") && before.size() == after.size()) {
            before.removeLast();
            after.removeLast();
        }
        QCOMPARE(before == after, kind != Mp4TrackVerdict::Kind::Refused);
    }

    void checkNamesEveryTrack()
    {
        SourceInfo source;
        source.videoTrackId = 0;
        source.videoCodecId = "V_MPEG4/ISO/AVC";
        AudioTrack audio;
        audio.trackId = 1;
        audio.codecId = "A_PCM/INT/LIT";
        audio.name = "Kommentar";
        source.audioTracks << audio;
        SubtitleTrack pgs(2, "S_HDMV/PGS");
        SubtitleTrack ass(3, "S_TEXT/ASS");
        SubtitleTrack srt(4, "S_TEXT/UTF8");
        // The subtitles are added out of ID order (4, 2, 3), yet the check's verdicts must come
        // out ordered by track ID, 0 to 4.
        source.subtitleTracks << srt << pgs << ass;

        const Mp4TrackCheck check = checkMp4Tracks(source, Mp4Flavour::Mp4);
        QCOMPARE(check.tracks.size(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(check.tracks[i].trackId, i);
        QVERIFY(!check.acceptable());
        QCOMPARE(check.refusals(),
                 QStringList(
                     {"track 1 (audio, A_PCM/INT/LIT, \"Kommentar\"): PCM audio cannot go into MP4; choose "
                      "a .mov or .mkv output.",
                      "track 2 (subtitles, S_HDMV/PGS): PGS (Blu-ray) bitmap subtitles cannot go into MP4; "
                      "choose a .mkv output."}));
        // The SubRip and ASS tracks are converted to timed text rather than refused, so only the
        // PCM and PGS tracks appear among the refusals.
        QCOMPARE(check.tracks[3].kind, Mp4TrackVerdict::Kind::Converted);
        QCOMPARE(check.tracks[4].kind, Mp4TrackVerdict::Kind::Converted);
        QVERIFY(check.warnings().join('\n').contains("track 3 (subtitles, S_TEXT/ASS): written as timed text "
                                                     "(mov_text): its ASS styling"));
        QVERIFY(!check.needsExperimental);

        // MOV takes PCM, as the table above also says, so only the PGS refusal remains.
        QVERIFY(checkMp4Tracks(source, Mp4Flavour::Mov).refusals().size() == 1);
        // The extension is matched regardless of case: ".MKV" yields no flavour and ".Mov" yields
        // MOV.
        QCOMPARE(mp4FlavourOf("/a/b.MKV"), std::optional<Mp4Flavour>());
        QCOMPARE(mp4FlavourOf("/a/b.Mov"), std::optional<Mp4Flavour>(Mp4Flavour::Mov));
    }

    // An abort in the scan, the copy or while the index is moved to the front, a failure, and an
    // output that is there already: nothing is left behind, and nothing is replaced.
    void leavesNothingBehind_data()
    {
        QTest::addColumn<int>("cancelAt"); // percent; -1 for none
        QTest::addColumn<bool>("outputExists");
        QTest::newRow("abort while scanning") << 5 << false;
        QTest::newRow("abort while copying") << 50 << false;
        QTest::newRow("abort while moving the index to the front") << 95 << false;
        QTest::newRow("output exists") << -1 << true;
    }
    void leavesNothingBehind()
    {
        QFETCH(int, cancelAt);
        QFETCH(bool, outputExists);
        // Each row gets its own folder, so the file listings see only what this row leaves.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString output = folder.filePath("out.mp4");
        if (outputExists) {
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        }
        // The writer is given a pointer to this flag, and the progress callback sets it.
        std::atomic<bool> cancel{false};
        Mp4Writer writer(m_source, output);
        writer.setCancel(&cancel);
        writer.setProgress([&](int percent) {
            // The flag is set at the first report at or past the row's percentage; for example, 50
            // trips it during the copy, according to the row names.
            if (cancelAt >= 0 && percent >= cancelAt)
                cancel = true;
        });
        const Mp4Writer::Result result = writer.write();
        if (outputExists) {
            // The existing file is neither replaced nor joined by a temporary file, and it still
            // holds "mine".
            QCOMPARE(result, Mp4Writer::Result::Failed);
            QVERIFY(writer.error().contains("exists"));
            QCOMPARE(filesIn(folder.path()), QStringList{"out.mp4"});
            QCOMPARE(TestMedia::fileBytes(output), QByteArray("mine"));
            return;
        }
        // Every abort row must report Cancelled and leave the folder empty.
        QCOMPARE(result, Mp4Writer::Result::Cancelled);
        QCOMPARE(filesIn(folder.path()), QStringList());
    }

private:
    // This one directory holds every test's files, including the source that initTestCase makes
    // for the other tests.
    QTemporaryDir m_dir;
    QString m_source;
    // The decoded frames of the check's inputs, once each.
    QHash<QString, QStringList> m_inputFrames;
    QStringList m_audioEncoders; // of the check's table
    // Each cue is start and end in seconds plus its text; the second cue's line break checks that
    // multi-line text survives.
    const QList<TestMedia::SubtitleCue> m_cues{{0.5, 1.2, "Hello"}, {1.6, 2.4, "Two\nlines"}};
};

// The tests run without a GUI, under a QCoreApplication.
QTEST_GUILESS_MAIN(TestMp4Writer)
#include "tst_mp4_writer.moc"
