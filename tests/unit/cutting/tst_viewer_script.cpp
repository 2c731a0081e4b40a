/*
 * Tests createViewerScript and scriptStringLiteral. The script is written beside the source, or in
 * the given folder, and holds a LoadPlugin line followed by an LWLibavVideoSource call on the
 * source. The returned path is empty when no script was written, and the optional error string
 * then gives the reason. scriptStringLiteral quotes a path for the script language and returns an
 * empty string for text that no literal can hold.
 */
#include "cutting/viewer_script.h"
#include "runners/tool_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as a marker that no expected content equals, so a missing
    // script fails the comparison instead of matching an empty expectation.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool touch(const QString &path)
{
    QFile file(path);
    // Opening for writing creates an empty file, or truncates one that exists.
    return file.open(QIODevice::WriteOnly);
}

QByteArray expectedScript(const QString &source)
{
    // Plain double quotes are correct here only because the tests that use this pass sources
    // without quotes or line breaks.
    return "LoadPlugin(\"" + ToolLocator::sourcePlugin().toUtf8() + "\")\nLWLibavVideoSource(\"" +
           source.toUtf8() + "\", cache=false, repeat=true)";
}

} // namespace

class TestViewerScript : public QObject
{
    Q_OBJECT

private slots:
    void besideTheSource()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("my movie.mkv");
        QVERIFY(touch(source));
        const QString script = createViewerScript(source, QString());
        QCOMPARE(script, dir.filePath("my movie.avs"));
        QCOMPARE(readBytes(script), expectedScript(source));
    }

    void inTheTemporaryFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("temp"));
        const QString source = dir.filePath("movie.mkv");
        QVERIFY(touch(source));
        // The folder is given with a trailing slash, and the script still lands inside it under
        // the source's base name.
        const QString script = createViewerScript(source, dir.filePath("temp/"));
        QCOMPARE(script, dir.filePath("temp/movie.avs"));
        QCOMPARE(readBytes(script), expectedScript(source));
    }

    void missingSourceStillGivesAScript()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("gone.mkv");
        // No file is created, yet a script is still written for the source.
        const QString script = createViewerScript(source, QString());
        QCOMPARE(script, dir.filePath("gone.avs"));
        QCOMPARE(readBytes(script), expectedScript(source));
    }

    void quotedPathsUseTripleQuotes()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("say \"hi\" now.mkv");
        QVERIFY(touch(source));
        const QString script = createViewerScript(source, QString());
        QCOMPARE(script, dir.filePath("say \"hi\" now.avs"));
        QCOMPARE(readBytes(script).split('\n').value(1),
                 "LWLibavVideoSource(\"\"\"" + source.toUtf8() + "\"\"\", cache=false, repeat=true)");
    }

    void scriptStringLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "/a b/c.mkv"
                               << "\"/a b/c.mkv\"";
        // A quote anywhere forces the triple-quoted form. A line feed does too, and it stays in
        // the literal as it is.
        QTest::newRow("quote") << "/a/\"c\".mkv"
                               << "\"\"\"/a/\"c\".mkv\"\"\"";
        QTest::newRow("leading quote") << "\"c.mkv"
                                       << "\"\"\"\"c.mkv\"\"\"";
        QTest::newRow("line feed") << "/a/two\nlines.mkv"
                                   << "\"\"\"/a/two\nlines.mkv\"\"\"";
        // A carriage return, a NUL, a triple quote inside the text or a quote at its end all give
        // an empty result, meaning the text is refused.
        QTest::newRow("carriage return") << "/a/two\r\nlines.mkv" << QString();
        QTest::newRow("NUL") << QStringLiteral("/a/b").append(QChar(0)).append(".mkv") << QString();
        QTest::newRow("triple quote") << "/a/x\"\"\"y.mkv" << QString();
        QTest::newRow("final quote") << "/a/x\"" << QString();
        // Empty text still gives a literal of two quotes, unlike the refused cases.
        QTest::newRow("empty") << ""
                               << "\"\"";
    }
    void scriptStringLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(::scriptStringLiteral(text), literal);
    }

    void pathNoLiteralCanHoldIsRefused()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("a\"\"\"b.mkv");
        QVERIFY(touch(source));
        QString error;
        QCOMPARE(createViewerScript(source, QString(), &error), QString());
        QCOMPARE(error, "Can't write the path " + source + " into an avisynth script.");
        // A refused path leaves no .avs file behind.
        QCOMPARE(QDir(dir.path()).entryList({"*.avs"}, QDir::Files), QStringList());
    }

    // Backslashes, quotes and dashes are part of a name: the script goes beside the source.
    void namesAreNotSplit()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("a/b"));
        // For the lone backslash, which has no .mkv, the whole name gains .avs. The two checks
        // after the loop prove that nothing was written one or two folders up.
        for (const QString name : {"..\\..\\evil.mkv", "-o \"x\".mkv", "\\"}) {
            const QString source = dir.filePath("a/b/" + name);
            QVERIFY(touch(source));
            const QString script = createViewerScript(source, QString());
            QCOMPARE(script, dir.filePath("a/b/" + QString(name).replace(".mkv", "") + ".avs"));
            QVERIFY(QFile::exists(script));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(dir.filePath("a")).entryList(QDir::Files), QStringList());
    }

    void relativeSourceAndSourceThatIsAScript()
    {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        // The working directory changes here so that relative names resolve inside the temporary
        // folder. It is set back at the end.
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(touch("-movie.mkv"));
        const QString script = createViewerScript("-movie.mkv", QString());
        // A relative source yields an absolute script path, and the leading dash stays part of the
        // name.
        QCOMPARE(script, QDir(dir.path()).absoluteFilePath("-movie.avs"));
        QVERIFY(touch("film.avs"));
        QString error;
        // A source that already ends in .avs would share the script's name, so it is refused, and
        // its empty content must stay empty.
        QCOMPARE(createViewerScript("film.avs", QString(), &error), QString());
        QCOMPARE(error, QStringLiteral("The viewer script would replace the source film.avs."));
        QCOMPARE(readBytes("film.avs"), QByteArray());
        QVERIFY(QDir::setCurrent(before));
    }

    void unwritableFolderGivesNoScript()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("movie.mkv");
        QVERIFY(touch(source));
        // A missing target folder is not created, and the call returns an empty path.
        QCOMPARE(createViewerScript(source, dir.filePath("no/such/folder")), QString());
    }
};

QTEST_GUILESS_MAIN(TestViewerScript)
#include "tst_viewer_script.moc"
