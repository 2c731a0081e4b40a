/*
 * Tests ChapterCut::cut, which takes a chapter XML document and a list of kept time ranges and
 * returns the chapters moved into output time, and also tests the parseTime and timeText pair.
 * Helpers build documents from atoms shaped as mkvextract writes them. describe parses the result
 * back with XmlElement into a one-line text, so each row's expectation is a single string. Refused
 * input gives an empty array and an error. "nothing left" expects an empty array and no error,
 * which describe shows as "none".
 */
#include "common/xml_element.h"
#include "cutting/chapter_cut.h"

#include <QtTest>

namespace {

// Millisecond bounds become Rational seconds, e.g. 1000 ms as 1000/1000.
TimeRange range(qint64 startMs, qint64 endMs)
{
    return {Rational(startMs, 1000), Rational(endMs, 1000)};
}

// "name@ms[-endMs]" per atom, ";" between atoms, "(...)" around the children of an atom, "|" between
// editions.
QString atomsText(const XmlElement &parent)
{
    QStringList atoms;
    // Only ChapterAtom children are walked, so EditionUID and display elements are skipped.
    for (const XmlElement &atom : parent.children) {
        if (atom.name != QLatin1String("ChapterAtom"))
            continue;
        const XmlElement *display = atom.child(QStringLiteral("ChapterDisplay"));
        const XmlElement *end = atom.child(QStringLiteral("ChapterTimeEnd"));
        const auto ms = [](const QString &time) {
            // parseTime gives nanoseconds; dividing by 10^6 with 15 significant digits keeps
            // fractions such as 1001.002002 ms.
            return QString::number(double(ChapterCut::parseTime(time)) / 1e6, 'g', 15);
        };
        // An atom without a display is written with an empty name.
        QString text = QStringLiteral("%1@%2").arg(
            display ? display->child(QStringLiteral("ChapterString"))->text : QString(),
            ms(atom.child(QStringLiteral("ChapterTimeStart"))->text));
        if (end)
            text += QLatin1Char('-') + ms(end->text);
        // Nested atoms are described recursively and bracketed after their parent.
        const QString children = atomsText(atom);
        if (!children.isEmpty())
            text += QStringLiteral("(%1)").arg(children);
        atoms << text;
    }
    return atoms.join(QLatin1Char(';'));
}

QString describe(const QByteArray &xml)
{
    // An empty result reads as "none", telling "everything removed" apart from a parse failure.
    if (xml.isEmpty())
        return QStringLiteral("none");
    XmlElement root;
    QString error;
    // A parse error becomes the description, so a failing row prints the message instead of a bare
    // mismatch.
    if (!XmlElement::parse(xml, &root, &error))
        return error;
    QStringList editions;
    for (const XmlElement &edition : root.children)
        editions << atomsText(edition);
    return editions.join(QLatin1Char('|'));
}

// An atom as mkvextract writes it; end < 0 for none.
QString atom(const QString &name, qint64 startMs, qint64 endMs = -1, const QString &children = QString())
{
    // The UID is taken from the name's hash, so atoms with different names get different UIDs.
    QString text =
        QStringLiteral("<ChapterAtom><ChapterUID>%1</ChapterUID><ChapterTimeStart>%2</ChapterTimeStart>")
            .arg(qHash(name) + 1)
            .arg(ChapterCut::timeText(startMs * 1000000));
    // A negative end writes no ChapterTimeEnd, as for an atom that runs on.
    if (endMs >= 0)
        text +=
            QStringLiteral("<ChapterTimeEnd>%1</ChapterTimeEnd>").arg(ChapterCut::timeText(endMs * 1000000));
    return text + QStringLiteral("<ChapterDisplay><ChapterString>%1</ChapterString><ChapterLanguage>eng</"
                                 "ChapterLanguage></ChapterDisplay>%2</ChapterAtom>")
                      .arg(name, children);
}

QByteArray document(const QStringList &editions)
{
    // Starts with a byte-order mark and a commented-out DOCTYPE, as mkvextract output does; every
    // edition gets EditionUID 7.
    QString text = QStringLiteral("\uFEFF<?xml version=\"1.0\"?>\n<!-- <!DOCTYPE Chapters SYSTEM "
                                  "\"matroskachapters.dtd\"> -->\n<Chapters>");
    for (const QString &edition : editions)
        text += QStringLiteral("<EditionEntry><EditionUID>7</EditionUID>%1</EditionEntry>").arg(edition);
    return (text + QStringLiteral("</Chapters>")).toUtf8();
}

// Kept 1.0-3.0 s and 5.0-8.0 s: the second starts at 2.0 s in the output.
const QList<TimeRange> s_twoRanges{range(1000, 3000), range(5000, 8000)};

} // namespace

// Lets QList<TimeRange> be used as a test data column.
Q_DECLARE_METATYPE(QList<TimeRange>)

class TestChapterCut : public QObject
{
    Q_OBJECT

private slots:
    void cut_data()
    {
        QTest::addColumn<QList<TimeRange>>("times");
        QTest::addColumn<QStringList>("editions");
        QTest::addColumn<QString>("expected");
        // b at 2500 ms is 1500 ms into the first range. c at 5000 ms starts the second range,
        // which begins at 2000 ms in the output. d becomes 2000 + 2960 = 4960 ms.
        QTest::newRow("in kept time, less the removed time")
            << s_twoRanges
            << QStringList{atom("a", 1000) + atom("b", 2500) + atom("c", 5000) + atom("d", 7960)}
            << "a@0;b@1500;c@2000;d@4960";
        // A chapter that starts in removed time and reaches into kept time starts where that does.
        QTest::newRow("before the first range and in the gap")
            << s_twoRanges << QStringList{atom("intro", 0) + atom("gap", 4000) + atom("late", 6000)}
            << "intro@0;gap@2000;late@3000";
        QTest::newRow("wholly removed chapters are dropped")
            << s_twoRanges
            << QStringList{atom("a", 1500) + atom("gap", 3200) + atom("reaches", 4000) + atom("b", 5500)}
            << "a@500;reaches@2000;b@2500";
        // "short" lies wholly in the gap and goes. "long" starts in the gap and reaches 5500 ms,
        // so it starts at 2000 ms and ends 500 ms later. x at 5600 ms becomes 2600 ms.
        QTest::newRow("own end decides, not the next chapter")
            << s_twoRanges
            << QStringList{atom("short", 3100, 3900) + atom("long", 3500, 5500) + atom("x", 5600)}
            << "long@2000-2500;x@2600";
        // The end at 4000 ms is clipped to the first range's end at 3000 ms, which is 2000 ms in
        // the output.
        QTest::newRow("end in the gap is clipped")
            << s_twoRanges << QStringList{atom("a", 1500, 4000)} << "a@500-2000";
        // A start exactly at the end of the last range counts as removed.
        QTest::newRow("after the last range")
            << s_twoRanges << QStringList{atom("a", 1500) + atom("z", 8000)} << "a@500";
        // b, with no end, starts in the gap and runs into the second range, so it starts where
        // that range begins in the output, 1000 ms.
        QTest::newRow("last chapter in removed time before kept time")
            << QList<TimeRange>{range(0, 1000), range(2000, 3000)}
            << QStringList{atom("a", 0) + atom("b", 1500)} << "a@0;b@1000";
        // q lies wholly in the gap, so it is dropped together with its child q1.
        QTest::newRow("nested chapters follow their parent")
            << s_twoRanges
            << QStringList{atom("p", 1000, -1, atom("p1", 1200) + atom("p2", 2500)) +
                           atom("q", 3200, 3600, atom("q1", 3300))}
            << "p@0(p1@200;p2@1500)";
        // Two editions; the first loses its only chapter and is left out.
        QTest::newRow("editions without chapters go")
            << s_twoRanges << QStringList{atom("gone", 3100, 3200), atom("kept", 6000)} << "kept@3000";
        QTest::newRow("nothing left") << s_twoRanges << QStringList{atom("gone", 9000)} << "none";
        // The start 2.002002002 s less the removed 1.001 s leaves 1.001002002 s, or 1001.002002
        // ms, with no rounding to milliseconds.
        QTest::newRow("nanoseconds kept")
            << QList<TimeRange>{{Rational(1001, 1000), Rational(5, 1)}}
            << QStringList{QStringLiteral(
                   "<ChapterAtom><ChapterTimeStart>00:00:02.002002002</ChapterTimeStart>"
                   "<ChapterDisplay><ChapterString>n</ChapterString></ChapterDisplay></"
                   "ChapterAtom>")}
            << "n@1001.002002";
    }
    void cut()
    {
        QFETCH(QList<TimeRange>, times);
        QFETCH(QStringList, editions);
        QFETCH(QString, expected);
        QString error;
        const QByteArray cut = ChapterCut::cut(document(editions), times, &error);
        QCOMPARE(error, QString());
        QCOMPARE(describe(cut), expected);
    }

    void refusesWhatIsNoChapterList_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // Unclosed elements, a root other than Chapters, a time that cannot be read and nesting 40
        // levels deep are all refused.
        QTest::newRow("not XML") << QByteArray("<Chapters><EditionEntry>");
        QTest::newRow("other document") << QByteArray("<Tags><Tag/></Tags>");
        QTest::newRow("unreadable time") << document(
            {QStringLiteral("<ChapterAtom><ChapterTimeStart>soon</ChapterTimeStart></ChapterAtom>")});
        QTest::newRow("too deep") << QByteArray("<Chapters>") + QByteArray("<a>").repeated(40) +
                                         QByteArray("</a>").repeated(40) + QByteArray("</Chapters>");
    }
    void refusesWhatIsNoChapterList()
    {
        QFETCH(QByteArray, xml);
        QString error;
        // Refused input yields an empty array together with a non-empty error.
        QCOMPARE(ChapterCut::cut(xml, s_twoRanges, &error), QByteArray());
        QVERIFY(!error.isEmpty());
    }

    void times_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ns");
        // Nine fraction digits are nanoseconds; a shorter fraction is scaled, so ".5" is 500000000
        // ns. Text without hours and minutes, or with ten fraction digits, gives -1.
        QTest::newRow("full") << "01:02:03.004005006" << Q_INT64_C(3723004005006);
        QTest::newRow("milliseconds") << "00:00:01.5" << Q_INT64_C(1500000000);
        QTest::newRow("no fraction") << "00:01:00" << Q_INT64_C(60000000000);
        QTest::newRow("no time") << "1.5" << Q_INT64_C(-1);
        QTest::newRow("ten fraction digits") << "00:00:01.0000000001" << Q_INT64_C(-1);
    }
    void times()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ns);
        QCOMPARE(ChapterCut::parseTime(text), ns);
        // Every valid time must survive a round trip through timeText.
        if (ns >= 0)
            QCOMPARE(ChapterCut::parseTime(ChapterCut::timeText(ns)), ns);
    }
};

QTEST_GUILESS_MAIN(TestChapterCut)
#include "tst_chapter_cut.moc"
