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

    void pathThatWouldBreakTheScriptIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("double quote") << "say \"hi\".mkv";
        QTest::newRow("line feed") << "two\nlines.mkv";
    }
    void pathThatWouldBreakTheScriptIsRefused()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString source = dir.filePath(name);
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
