/*
 * Tests the viewer's cut list model without any window: how a new range is added, joined or
 * refused against the listed cuts, how removal, undo and redo move through the history, and how
 * ".cut" files are loaded and saved. Every case builds a fresh model through fill, which sets a
 * 60-frame count before adding cuts, so ranges are judged against that length. Signal spies on
 * changed and info count what the model reports for each outcome. Loading and saving work inside a
 * temporary folder.
 */
#include "viewer/cut_list_model.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Addition = CutListModel::Addition;
using Loading = CutListModel::Loading;

namespace {

// Frame count that fill gives every model; the whole-video rows use it as the range end, so {0,
// frames} covers every frame.
const int frames = 60;

// True only when the file opened and every byte went out; a short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns a marker text instead of an empty array when the file cannot be opened, so a comparison
// with expected content fails instead of matching an empty result.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A model of a 60-frame video holding `cuts`, added one by one.
void fill(CutListModel &model, const FrameRanges &cuts)
{
    // The count is set before any add, because adds are checked against the video's length.
    model.setFrameCount(frames);
    // A failing QVERIFY here leaves fill early and marks the test failed, but the calling test
    // function carries on.
    for (const FrameRange &cut : cuts)
        QVERIFY(model.add(cut).isAdded());
}

} // namespace

// Registering the outcome enums lets them travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(Addition::Outcome)
Q_DECLARE_METATYPE(Loading::Outcome)

// The viewer's cut list without a window: the rule between cuts, undo and ".cut" files.
class TestCutListModel : public QObject
{
    Q_OBJECT

private slots:
    // Ranges are start inclusive and end exclusive: {10, 20} and {20, 30} touch and are joined,
    // while {19, 30} shares frame 19 and is refused. Each row gives the list before, the new cut,
    // the outcome, the resulting range (for Overlaps, the listed cut it clashes with) and the list
    // after.
    void adding_data()
    {
        QTest::addColumn<FrameRanges>("listed");
        QTest::addColumn<FrameRange>("cut");
        QTest::addColumn<Addition::Outcome>("outcome");
        QTest::addColumn<FrameRange>("joinedOrConflict");
        QTest::addColumn<FrameRanges>("after");
        const FrameRanges one{{10, 20}};
        QTest::newRow("apart") << one << FrameRange{30, 40} << Addition::Outcome::Added << FrameRange{30, 40}
                               << FrameRanges{{10, 20}, {30, 40}};
        QTest::newRow("one frame") << one << FrameRange{35, 36} << Addition::Outcome::Added
                                   << FrameRange{35, 36} << FrameRanges{{10, 20}, {35, 36}};
        // The end of {10, 20} equals the start of {20, 30}, so they merge into {10, 30}.
        QTest::newRow("touching one") << one << FrameRange{20, 30} << Addition::Outcome::Joined
                                      << FrameRange{10, 30} << FrameRanges{{10, 30}};
        // A cut that touches a listed cut at each end merges all three into {10, 40}.
        QTest::newRow("touching both")
            << FrameRanges{{10, 20}, {30, 40}} << FrameRange{20, 30} << Addition::Outcome::Joined
            << FrameRange{10, 40} << FrameRanges{{10, 40}};
        QTest::newRow("overlapping") << one << FrameRange{5, 26} << Addition::Outcome::Overlaps
                                     << FrameRange{10, 20} << one;
        QTest::newRow("sharing the last frame")
            << one << FrameRange{19, 30} << Addition::Outcome::Overlaps << FrameRange{10, 20} << one;
        // Start equals end: zero frames, refused, list unchanged.
        QTest::newRow("empty") << one << FrameRange{30, 30} << Addition::Outcome::Empty << FrameRange{30, 30}
                               << one;
        // A single cut from 0 to the frame count is refused as WholeVideo even on an empty list.
        QTest::newRow("whole video") << FrameRanges() << FrameRange{0, frames}
                                     << Addition::Outcome::WholeVideo << FrameRange{0, frames}
                                     << FrameRanges();
        // WholeVideo also applies when the join would cover the video: {0, 30} plus {30, 60} would
        // give {0, 60}, so only {0, 30} stays.
        QTest::newRow("joined into the whole video")
            << FrameRanges{{0, 30}} << FrameRange{30, frames} << Addition::Outcome::WholeVideo
            << FrameRange{0, frames} << FrameRanges{{0, 30}};
    }
    void adding()
    {
        QFETCH(FrameRanges, listed);
        QFETCH(FrameRange, cut);
        QFETCH(Addition::Outcome, outcome);
        QFETCH(FrameRange, joinedOrConflict);
        QFETCH(FrameRanges, after);
        CutListModel model;
        fill(model, listed);
        // The spies attach after fill, so they count only the signals of the add under test.
        QSignalSpy changed(&model, &CutListModel::changed);
        QSignalSpy infos(&model, &CutListModel::info);
        const Addition addition = model.add(cut);
        QCOMPARE(addition.outcome, outcome);
        // Rebuilt from start and end so it compares as a FrameRange with the data column.
        const FrameRange conflict{addition.conflict.start, addition.conflict.end};
        // For Overlaps the expected range is the clashing cut; for every other outcome it is
        // addition.joined, which for Added and Empty rows equals the cut itself.
        QCOMPARE(outcome == Addition::Outcome::Overlaps ? conflict : addition.joined, joinedOrConflict);
        QCOMPARE(model.cuts(), after);
        // Exactly one changed signal when the addition counts as added, none otherwise.
        QCOMPARE(changed.size(), addition.isAdded() ? 1 : 0);
        // Refusals and joins are logged in the viewer's notation; a whole-video range is not.
        const bool logged = outcome == Addition::Outcome::Overlaps || outcome == Addition::Outcome::Empty ||
                            outcome == Addition::Outcome::Joined;
        QCOMPARE(infos.size(), logged ? 1 : 0);
    }

    // Each add made by fill and each removal is one undo step; the steps below trace the history
    // forwards and back.
    void removeUndoRedo()
    {
        CutListModel model;
        fill(model, {{10, 20}, {40, 50}});
        // Index 2 is past the two listed cuts, so nothing is removed and the result is empty.
        QVERIFY(!model.removeAt(2));
        // removeAt hands back the range it took out.
        QCOMPARE(model.removeAt(0), std::optional<FrameRange>(FrameRange{10, 20}));
        QCOMPARE(model.cuts(), (FrameRanges{{40, 50}}));

        // Undoing the removal brings {10, 20} back in its sorted place.
        QVERIFY(model.undo());
        QCOMPARE(model.cuts(), (FrameRanges{{10, 20}, {40, 50}}));
        // The second undo reverts fill's second add, leaving only {10, 20}.
        QVERIFY(model.undo());
        QCOMPARE(model.cuts(), (FrameRanges{{10, 20}}));
        QVERIFY(model.redo());
        // Two redos reapply the add of {40, 50} and the removal; a third finds no step left.
        QVERIFY(model.redo());
        QCOMPARE(model.cuts(), (FrameRanges{{40, 50}}));
        QVERIFY(!model.redo());

        // A new change forgets the redo steps.
        QVERIFY(model.undo());
        // After one undo the list is {10, 20}, {40, 50}; this add drops the pending redo of the
        // removal.
        QVERIFY(model.add({25, 31}).isAdded());
        QVERIFY(!model.redo());
        QCOMPARE(model.cuts(), (FrameRanges{{10, 20}, {25, 31}, {40, 50}}));
        // Three undos revert the new add and both adds from fill, so the list empties and the
        // history is used up.
        for (int i = 0; i < 3; ++i)
            QVERIFY(model.undo());
        QVERIFY(model.cuts().isEmpty());
        QVERIFY(!model.undo());

        // Another clip: nothing to undo.
        QVERIFY(model.add({1, 2}).isAdded());
        // clear empties the list and the history alike, so undo has nothing to revert.
        model.clear();
        QVERIFY(model.isEmpty());
        QVERIFY(!model.undo());
    }

    // A .cut file that does not fit is refused as a whole; the list and its saved state stay.
    void loading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Loading::Outcome>("outcome");
        // Compared with endsWith, so only the tail of the model's message is fixed here.
        QTest::addColumn<QString>("problem"); // how it ends
        QTest::addColumn<FrameRanges>("cuts");
        const FrameRanges kept{{10, 20}};
        // One "start#end" range per line; a last line without a newline still counts.
        QTest::newRow("saved before") << QByteArray("10#30\n45#60") << Loading::Outcome::Loaded << QString()
                                      << FrameRanges{{10, 30}, {45, 60}};
        // Zero padding, CR LF line ends and a trailing newline read the same as the plain form.
        QTest::newRow("padded, CR LF")
            << QByteArray("00010#00030\r\n00045#00060\r\n") << Loading::Outcome::Loaded << QString()
            << FrameRanges{{10, 30}, {45, 60}};
        QTest::newRow("junk line") << QByteArray("30#40\njunk") << Loading::Outcome::DoesNotFit
                                   << "Ignored: junk" << kept;
        QTest::newRow("no number") << QByteArray("x#40") << Loading::Outcome::DoesNotFit << "Ignored: x#40"
                                   << kept;
        // 900 lies beyond the 60-frame video, so the whole file is refused, its valid first line
        // included.
        QTest::newRow("another video")
            << QByteArray("30#40\n50#900") << Loading::Outcome::DoesNotFit << "Ignored: 50#900" << kept;
        // 30#40 and 39#50 share frame 39; the message shows last frames inclusively, so the file's
        // 39#50 appears as 39 to 49 and 30#40 as 30 to 39.
        QTest::newRow("overlapping cuts") << QByteArray("30#40\n39#50") << Loading::Outcome::DoesNotFit
                                          << "Ignored 39\u201349: it overlaps the cut 30\u201339." << kept;
        // An empty file gives NoCut without a message, and the list stays.
        QTest::newRow("empty file") << QByteArray() << Loading::Outcome::NoCut << QString() << kept;
        // A missing file: the message ends with the file name followed by "!".
        QTest::newRow("unreadable") << QByteArray("<none>") << Loading::Outcome::Unreadable << "list.cut!"
                                    << kept;
        // Repeats a 6-byte line until the content is larger than CutList::maxFileSize, so the size
        // check refuses it although every line would parse.
        QByteArray oversized;
        while (oversized.size() <= CutList::maxFileSize)
            oversized += "10#20\n";
        QTest::newRow("oversized") << oversized << Loading::Outcome::Unreadable
                                   << "is no cut list: it is larger than 1 MiB." << kept;
        // The explicit length of 14 keeps the NUL byte and what follows; building from the C
        // string alone would stop at the NUL.
        QTest::newRow("NUL byte") << QByteArray("10#20\n\0\n30#40\n", 14) << Loading::Outcome::Unreadable
                                  << "is no cut list: it holds a NUL byte." << kept;
    }
    void loading()
    {
        QFETCH(QByteArray, content);
        QFETCH(Loading::Outcome, outcome);
        QFETCH(QString, problem);
        QFETCH(FrameRanges, cuts);
        QTemporaryDir dir;
        CutListModel model;
        fill(model, {{10, 20}});
        const QString path = dir.filePath("list.cut");
        if (content != "<none>")
            QVERIFY(writeBytes(path, content));
        const Loading loading = model.load(path);
        QCOMPARE(loading.outcome, outcome);
        // endsWith is always true for an empty expectation, so the second condition demands a
        // message exactly when one is expected; on failure the actual message is printed.
        QVERIFY2(loading.problem.endsWith(problem) && loading.problem.isEmpty() == problem.isEmpty(),
                 qPrintable(loading.problem));
        QCOMPARE(model.cuts(), cuts);
        // A loaded list matches its file and counts as saved; after a refusal the earlier {10,
        // 20}, never saved, is still unsaved.
        QCOMPARE(model.hasUnsavedCuts(), !loading.isLoaded());
        // fileName takes the path only when the load succeeds.
        QCOMPARE(model.fileName(), loading.isLoaded() ? path : QString());
        if (!loading.isLoaded())
            return;
        // Loading is undoable.
        QVERIFY(model.undo());
        QCOMPARE(model.cuts(), (FrameRanges{{10, 20}}));
    }

    // What is saved loads back to the same cuts; files are padded to the video's frame count.
    void saveRoundTrip()
    {
        QTemporaryDir dir;
        CutListModel model;
        model.setFrameCount(100);
        // An empty list has nothing unsaved.
        QVERIFY(!model.hasUnsavedCuts());
        // Saving an empty list fails and writes nothing; the name checked shows save would add the
        // ".cut" suffix.
        QCOMPARE(model.save(dir.filePath("empty")).outcome, CutListModel::Saving::Outcome::Failed);
        QVERIFY(!QFile::exists(dir.filePath("empty.cut")));
        // The cuts go in out of order; the saved file below lists them sorted by start.
        fill(model, {{45, 60}, {5, 30}});
        model.setFrameCount(100);
        QVERIFY(model.hasUnsavedCuts());
        // A folder that does not exist makes save fail, and the cuts stay unsaved.
        QCOMPARE(model.save(dir.filePath("no/such/folder/x")).outcome, CutListModel::Saving::Outcome::Failed);
        QVERIFY(model.hasUnsavedCuts());

        const CutListModel::Saving saving = model.save(dir.filePath("x"));
        QCOMPARE(saving.outcome, CutListModel::Saving::Outcome::Saved);
        // The ".cut" suffix is appended to the given name.
        QCOMPARE(saving.file, dir.filePath("x.cut"));
        QCOMPARE(model.fileName(), saving.file);
        QVERIFY(!model.hasUnsavedCuts());
        // One range per line, no trailing newline, each number padded to two digits.
        QCOMPARE(readBytes(saving.file), QByteArray("05#30\n45#60"));

        CutListModel loaded;
        loaded.setFrameCount(100);
        // A second model given 100 frames before any cut loads the file back to the same ranges.
        QVERIFY(loaded.load(saving.file).isLoaded());
        QCOMPARE(loaded.cuts(), model.cuts());
        QVERIFY(loaded.save(dir.filePath("again.cut")).outcome == CutListModel::Saving::Outcome::Saved);
        // The name already ends in ".cut" and is not doubled; this model pads to three digits, as
        // its 100-frame count needs.
        QCOMPARE(readBytes(dir.filePath("again.cut")), QByteArray("005#030\n045#060"));
    }
};

// The cut list model needs no widgets, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestCutListModel)
#include "tst_cut_list_model.moc"
