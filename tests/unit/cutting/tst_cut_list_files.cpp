#include "cli/command_line_cuts.h"
#include "cutting/cut_list.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <ctime>

// Cut-list files as the viewer and the command line read them: anything that is no small text
// file is refused with one line, without reading it whole.
class TestCutListFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void accepted();
    void fullListsAreCheckedAtOnce_data();
    void fullListsAreCheckedAtOnce();

private:
    QString write(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
};

QString TestCutListFiles::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TestCutListFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestCutListFiles::refused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("endless device") << "/dev/zero"
                                    << "/dev/zero is no cut list: it holds a NUL byte.";
    // Valid cut lines, one byte past the limit.
    QByteArray lines;
    while (lines.size() <= CutList::maxFileSize)
        lines += "100#200\n";
    lines.truncate(CutList::maxFileSize + 1);
    const QString oversized = write("oversized.cut", lines);
    QTest::newRow("oversized text") << oversized << oversized + " is no cut list: it is larger than 1 MiB.";
    // 11 MB of bytes that are no text, without a NUL among them.
    QByteArray noise(11 * 1000 * 1000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(1 + (i * 7919) % 255);
    const QString binary = write("binary.cut", noise);
    QTest::newRow("large binary") << binary << binary + " is no cut list: it is larger than 1 MiB.";
    const QString nul = write("nul.cut", QByteArray("100#200\n\0\n300#400\n", 18));
    QTest::newRow("NUL byte") << nul << nul + " is no cut list: it holds a NUL byte.";
    QTest::newRow("missing") << m_dir.filePath("missing.cut")
                             << "Couldn't read content of " + m_dir.filePath("missing.cut") + "!";
}

void TestCutListFiles::refused()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QVERIFY(!path.isEmpty());

    QElapsedTimer timer;
    timer.start();
    CommandLineCuts cuts;
    QVERIFY(!cuts.read(path));
    QCOMPARE(cuts.messages(), QStringList{reason});
    QVERIFY(cuts.lines().isEmpty());

    CutList list;
    list.loadText(QStringLiteral("10#20"), 0, 1000);
    QSignalSpy infos(&list, &CutList::info);
    QVERIFY(!list.load(path, 0, 1000));
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().first().toString(), reason);
    QCOMPARE(list.fileText(), QStringLiteral("0010#0020")); // the list is kept
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestCutListFiles::accepted()
{
    // Exactly at the limit, with a byte-order mark and CR LF line ends.
    QByteArray bytes("\xEF\xBB\xBF"
                     "100#200\r\n300#400\r\n");
    bytes += QByteArray(CutList::maxFileSize - bytes.size(), '\n');
    const QString path = write("limit.cut", bytes);
    QVERIFY(!path.isEmpty());

    CommandLineCuts cuts;
    QVERIFY2(cuts.read(path), qPrintable(cuts.messages().join('\n')));
    QCOMPARE(cuts.lines(), (QStringList{"100#200", "300#400"}));
    CutList list;
    QVERIFY(list.load(path, 0, 1000));
    QCOMPARE(list.fileText(), QStringLiteral("0100#0200\n0300#0400"));
}

// A list at the size limit is checked in well under a second (each cut used to be checked against
// every other one: 20,000 cuts took minutes).
void TestCutListFiles::fullListsAreCheckedAtOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("rows");
    // Cuts two frames long one frame apart, shuffled, and every pair of them touching.
    QList<QByteArray> apart;
    QList<QByteArray> touching;
    qint64 size = 0;
    for (int i = 0; size + 24 < CutList::maxFileSize; ++i) {
        apart << QByteArray::number(3 * i) + '#' + QByteArray::number(3 * i + 2);
        touching << QByteArray::number(2 * i) + '#' + QByteArray::number(2 * i + 2);
        size += apart.last().size() + 1;
    }
    std::reverse(apart.begin(), apart.end());
    for (int i = 0; i + 7 < apart.size(); i += 7)
        std::swap(apart[i], apart[i + 5]);
    QTest::newRow("cuts apart") << apart.join('\n') << true << apart.size();
    QTest::newRow("touching cuts") << touching.join('\n') << true << 1;
    QByteArray same;
    while (same.size() + 4 <= CutList::maxFileSize)
        same += "1#2\n";
    QTest::newRow("one cut over and over") << same << false << 0;
}

void TestCutListFiles::fullListsAreCheckedAtOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, rows);
    QVERIFY(bytes.size() <= CutList::maxFileSize);
    const QString path = write(QStringLiteral("full.cut"), bytes);
    QVERIFY(!path.isEmpty());

    // Processor time: the machine may be busy with other work.
    const auto msSince = [](std::clock_t start) {
        return qint64(std::clock() - start) * 1000 / CLOCKS_PER_SEC;
    };
    std::clock_t start = std::clock();
    CommandLineCuts cuts;
    QVERIFY(cuts.read(path));
    QCOMPARE(cuts.validate(0), valid);
    QCOMPARE(cuts.cuts().size(), rows);
    // The first refusals say enough.
    QVERIFY2(cuts.messages().size() <= 21, qPrintable(QString::number(cuts.messages().size())));
    const qint64 commandLine = msSince(start);
    start = std::clock();

    CutList list;
    QVERIFY(list.load(path, 0, 1000 * 1000));
    QCOMPARE(list.size(), valid ? rows : 1);
    const qint64 window = msSince(start);
    QVERIFY2(commandLine < 1000 && window < 1000,
             qPrintable(QStringLiteral("%1 ms, %2 ms").arg(commandLine).arg(window)));
}

QTEST_GUILESS_MAIN(TestCutListFiles)
#include "tst_cut_list_files.moc"
