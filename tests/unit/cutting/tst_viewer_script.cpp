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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

QByteArray expectedScript(const QString &source)
{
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
        const QString script = createViewerScript(source, dir.filePath("temp/"));
        QCOMPARE(script, dir.filePath("temp/movie.avs"));
        QCOMPARE(readBytes(script), expectedScript(source));
    }

    void missingSourceStillGivesAScript()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("gone.mkv");
        const QString script = createViewerScript(source, QString());
        QCOMPARE(script, dir.filePath("gone.avs"));
        QCOMPARE(readBytes(script), expectedScript(source + " DOES NOT EXIST!"));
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
        QTest::newRow("quote") << "/a/\"c\".mkv"
                               << "\"\"\"/a/\"c\".mkv\"\"\"";
        QTest::newRow("leading quote") << "\"c.mkv"
                                       << "\"\"\"\"c.mkv\"\"\"";
        QTest::newRow("line feed") << "/a/two\nlines.mkv"
                                   << "\"\"\"/a/two\nlines.mkv\"\"\"";
        QTest::newRow("triple quote") << "/a/x\"\"\"y.mkv" << QString();
        QTest::newRow("final quote") << "/a/x\"" << QString();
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
        QCOMPARE(createViewerScript(source, QString()), QString());
        QCOMPARE(QDir(dir.path()).entryList({"*.avs"}, QDir::Files), QStringList());
    }

    void unwritableFolderGivesNoScript()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("movie.mkv");
        QVERIFY(touch(source));
        QCOMPARE(createViewerScript(source, dir.filePath("no/such/folder")), QString());
    }
};

QTEST_GUILESS_MAIN(TestViewerScript)
#include "tst_viewer_script.moc"
