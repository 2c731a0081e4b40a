/*
 * Tests the Clipwright main window without real media. They cover the start page's widgets, the
 * bundled navigation icons, how the shown page sizes the window, nested enabling, the .mkv check
 * on input, completion of the output name, and where info lines go. Each test builds its own
 * window, and the helpers find children by object name, so renaming a widget in the form breaks
 * them. initTestCase points XDG_CONFIG_HOME at a temporary folder before any window exists.
 * StandardOutputRedirect swaps descriptor 1 for a file for one scope, so the bytes written there
 * can be compared.
 */
#include "app/clipwright.h"
#include "app/drop_push_button.h"
#include "message_box_recorder.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using WindowCall = std::function<void(Clipwright &)>;
// Registers the callable type with Qt's meta-type system so it can be held in a QVariant, which
// QTest data columns need.
Q_DECLARE_METATYPE(WindowCall)

// Sends the process's standard output to a file while it lives.
class StandardOutputRedirect
{
public:
    // The comma expression flushes stdio first, so text still buffered reaches the real output
    // before descriptor 1 is duplicated; members initialise in declaration order, saved copy
    // first, then the file, created or truncated with mode 0600.
    explicit StandardOutputRedirect(const QString &path)
        : m_saved((std::fflush(stdout), ::dup(STDOUT_FILENO))),
          m_file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600))
    {
        // Descriptor 1 is replaced only when both the saved copy and the file opened; otherwise
        // output stays where it was and isActive reports false.
        if (isActive())
            ::dup2(m_file, STDOUT_FILENO);
    }
    ~StandardOutputRedirect()
    {
        // Flushing before restoring sends bytes still in the stdio buffer into the file rather
        // than to the restored output.
        std::fflush(stdout);
        // Puts the saved descriptor back on 1 before the copies are closed; closing first would
        // leave standard output pointing at a closed file.
        if (isActive())
            ::dup2(m_saved, STDOUT_FILENO);
        // Either descriptor may be -1 after a failed dup or open, so each is closed only when
        // valid.
        if (m_saved >= 0)
            ::close(m_saved);
        if (m_file >= 0)
            ::close(m_file);
    }
    // Copying is forbidden because two objects would restore and close the same descriptors twice.
    StandardOutputRedirect(const StandardOutputRedirect &) = delete;
    StandardOutputRedirect &operator=(const StandardOutputRedirect &) = delete;
    // True only when both descriptors are valid, which is also the condition for the swap having
    // happened.
    bool isActive() const { return m_saved >= 0 && m_file >= 0; }

private:
    // Duplicate of the original standard output, or -1 if dup failed.
    int m_saved;
    // Descriptor of the capture file, or -1 if open failed.
    int m_file;
};

class TestClipwright : public QObject
{
    Q_OBJECT

private:
    // findChild returns null if the form has no stacked widget of that name, so callers rely on
    // the form's object names.
    static QStackedWidget *pages(Clipwright &window)
    {
        return window.findChild<QStackedWidget *>("mainStackedWidget");
    }
    // Dereferences the lookup directly, so the named label must exist in the form.
    static QString labelText(Clipwright &window, const char *name)
    {
        return window.findChild<QLabel *>(name)->text();
    }
    static QStringList infoLines(Clipwright &window)
    {
        // Splitting the plain text on newlines gives one element per addInfo call, as long as no
        // added line itself contains a newline.
        return window.findChild<QTextBrowser *>("infoTextBrowser")->toPlainText().split(QLatin1Char('\n'));
    }
    static void clickNext(Clipwright &window)
    {
        // A real mouse click goes through the button's clicked signal, the same way a user reaches
        // the window's handler.
        QTest::mouseClick(window.findChild<QPushButton *>("nextPushButton"), Qt::LeftButton);
    }
    static bool writeFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }

private slots:
    void initTestCase()
    {
        // The temporary folder must exist before its path is exported; an invalid folder would
        // leave settings pointing nowhere.
        QVERIFY(m_config.isValid());
        // Settings go to this run's own folder, never the user's; QSettings reads the variable once.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void startPage()
    {
        Clipwright window;
        QCOMPARE(window.objectName(), QStringLiteral("Clipwright-Main"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Clipwright"));
        // The window has four pages, and a fresh window shows the start page.
        QCOMPARE(pages(window)->count(), 4);
        QCOMPARE(pages(window)->currentWidget()->objectName(), QStringLiteral("startPage"));
        auto *open = window.findChild<DropPushButton *>("openSourcePushButton");
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open Source"));
        // The open button accepts drops so a file dragged onto it can start the analysis.
        QVERIFY(open->acceptDrops());
        QCOMPARE(labelText(window, "infoLabel"), QStringLiteral("Open a source file,..."));
        // Keeping intermediate files is off by default.
        QVERIFY(!window.findChild<QCheckBox *>("keepIntermediateCheckBox")->isChecked());
        // Every control tells what it does.
        for (const char *name : {"openSourcePushButton", "outputPushButton", "tempPushButton",
                                 "keepIntermediateCheckBox", "nextPushButton", "cancelPushButton"})
            QVERIFY2(!window.findChild<QWidget *>(name)->toolTip().isEmpty(), name);
    }

    // Each icon must load from the resource system at 512 by 512 pixels; a null pixmap means the
    // resource path is missing.
    void navigationIcons()
    {
        Clipwright window;
        for (const char *name : {"prev", "prevK", "next", "nextK"}) {
            const QPixmap icon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
            QVERIFY2(!icon.isNull(), name);
            QCOMPARE(icon.size(), QSize(512, 512));
        }
    }

    // Adds a widget at least 900 pixels wide to the viewer page, then checks that once that page
    // is hidden its size stops counting.
    void onlyTheShownPageSizesTheWindow()
    {
        Clipwright window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize formSize = window.size();
        auto *pages = window.findChild<QStackedWidget *>(QStringLiteral("mainStackedWidget"));
        auto *viewerLayout = window.findChild<QVBoxLayout *>(QStringLiteral("avsViewerVerticalLayout"));
        // Made without a parent; inserting it into the layout reparents it to the viewer page, so
        // the window deletes it.
        auto *wide = new QWidget;
        wide->setMinimumSize(900, 500);
        viewerLayout->insertWidget(0, wide);
        pages->setCurrentIndex(Clipwright::ViewerPage);
        // With the viewer page current, the size hint includes the wide widget's 900-pixel
        // minimum.
        window.resize(window.sizeHint());
        QVERIFY(window.width() >= 900);

        // The hidden wide page no longer counts: the output page gets the form's size back.
        pages->setCurrentIndex(Clipwright::OutputPage);
        // The window returns to its form size, grown only where the new minimum hint is larger;
        // for example a 640×480 form with a 700×400 hint gives 700×480.
        QCOMPARE(window.size(), formSize.expandedTo(window.minimumSizeHint()));
        QVERIFY(window.minimumSizeHint().width() < 900);
    }

    // enableGui counts nesting: two disables need two enables, so after the first enable the depth
    // is still 1 and the window stays disabled.
    void enableGuiNests()
    {
        Clipwright window;
        window.enableGui(false);
        window.enableGui(false);
        window.enableGui(true);
        QVERIFY(!window.isEnabled());
        window.enableGui(true);
        QVERIFY(window.isEnabled());
    }

    // The ending is checked without regard to case, and an empty name is refused like a wrong
    // ending.
    void inputMustBeMkv_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("mkv") << "/films/movie.mkv" << true;
        QTest::newRow("upper-case ending") << "/films/movie.MKV" << true;
        QTest::newRow("other ending") << "/films/movie.mp4" << false;
        QTest::newRow("no name") << "" << false;
    }
    void inputMustBeMkv()
    {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        Clipwright window;
        // Setting an earlier output first lets the test check that opening a source clears it.
        window.setOutputFile(QStringLiteral("/tmp/previous.mkv"));
        // The recorder is made before setInput so it captures every box the call raises.
        MessageBoxRecorder boxes;
        window.setInput(input);
        if (accepted) {
            // The analysis of a missing file fails with its own box, after the window has accepted it.
            QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled(), 30000);
            // At most one box appears, and if it does it must come from the analysis, not from the
            // ending check.
            QVERIFY(boxes.count() <= 1);
            if (boxes.count() == 1)
                QVERIFY(boxes.messages().first().text != QStringLiteral("Input needs to be a .mkv file!"));
        } else {
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.messages().first().title, QStringLiteral("Error"));
            QCOMPARE(boxes.messages().first().text, QStringLiteral("Input needs to be a .mkv file!"));
        }
        // Opening a source starts anew.
        QVERIFY(window.outputFile().isEmpty());
        // Whether accepted or refused, the window ends on the start page.
        QCOMPARE(pages(window)->currentIndex(), 0);
    }

    void dropStartsWithTheFile()
    {
        Clipwright window;
        MessageBoxRecorder boxes;
        auto *open = window.findChild<DropPushButton *>("openSourcePushButton");
        // Emitting the button's signal directly stands for a real drop on it.
        emit open->droppedInput(QStringLiteral("/films/dropped.mkv"));
        // The analysis starts: the window waits for it, and the missing file fails it.
        QVERIFY(!window.isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled(), 30000);
        QCOMPARE(boxes.count(), 1);
        // The failure box must name the dropped file.
        QVERIFY2(boxes.messages().first().text.contains("dropped.mkv"),
                 qPrintable(boxes.messages().first().text));
    }

    // A name without the ending gains .mkv; a name ending in upper-case .MKV is kept as it is, and
    // the label shows the full path.
    void outputNameGetsItsEnding()
    {
        Clipwright window;
        window.setOutputFile(QStringLiteral("/films/out"));
        QCOMPARE(window.outputFile(), QStringLiteral("/films/out.mkv"));
        QCOMPARE(labelText(window, "outputLabel"), QStringLiteral("/films/out.mkv"));
        window.setOutputFile(QStringLiteral("/films/OUT.MKV"));
        QCOMPARE(window.outputFile(), QStringLiteral("/films/OUT.MKV"));
    }

    void infoLinesAreAppendedAsPlainText()
    {
        Clipwright window;
        window.addInfo(QStringLiteral("first"));
        window.addInfo(QStringLiteral("<b>/films/a<i>.mkv</b>"));
        window.addInfo(QStringLiteral("  indented"));
        // Markup stays literal text and leading spaces survive, so each line is added as plain
        // text, not HTML.
        QCOMPARE(infoLines(window), (QStringList{"first", "<b>/films/a<i>.mkv</b>", "  indented"}));
    }

    void infoLinesGoToStandardOutput()
    {
        QTemporaryDir dir;
        const QString capture = dir.filePath("stdout.txt");
        Clipwright window;
        QByteArray bytes;
        {
            // The redirect lives in an inner block so standard output is restored before the
            // comparison and before the temporary folder is removed.
            StandardOutputRedirect redirect(capture);
            QVERIFY(redirect.isActive());
            // The line contains a non-ASCII character and markup; the expected bytes show it
            // written as UTF-8, unescaped, ending in a newline.
            window.addInfo(QString::fromUtf8(" caf\xC3\xA9 <b>"));
            window.addInfo(QStringLiteral("  second"));
            // Read while still redirected: the lines must already be flushed.
            QFile written(capture);
            QVERIFY(written.open(QIODevice::ReadOnly));
            bytes = written.readAll();
        }
        // Two addInfo calls give exactly two newline-terminated lines, with the leading spaces
        // kept.
        QCOMPARE(bytes, QByteArray(" caf\xC3\xA9 <b>\n  second\n"));
    }

private:
    // Lives as long as the test object, so the exported configuration path stays valid through
    // every test and is removed afterwards.
    QTemporaryDir m_config;
};

// Creates the application and runs the private slots in order; the moc include is needed because
// the Q_OBJECT class sits in this .cpp file.
QTEST_MAIN(TestClipwright)
#include "tst_clipwright.moc"
