// Drives Clipwright like a user and saves what the screen shows at each page, and the question
// on closing with an unsaved cut list.
// Usage: clipwright_screens SOURCE.mkv CUTFILE.cut OUTPUT_FOLDER
//        clipwright_screens --time-open SOURCE.mkv   (milliseconds from opening to the first frame)
#include "app/app_settings.h"
#include "app/clipwright.h"
#include "common/message_boxes.h"
#include "job/cut_job.h"
#include "viewer/avs_viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Spins the event loop in slices of at most 50 ms until the condition holds, returning false once
// timeoutMs passes without it, so callers must check the result.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// A condition that is never true turns this into a 700 ms pause during which repaints and timers
// still run.
void settle()
{
    waitFor([] { return false; }, 700);
}

// Pauses first so pending repaints land, then grabs the whole primary screen, so boxes on top of
// the window appear in the picture too.
bool saveScreen(const QString &path)
{
    settle();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const bool saved = shot.save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

} // namespace

// The cut view counts as open when the stacked widget shows page 1, a viewer exists at frame 0 and
// the window is enabled.
bool cutViewShown(Clipwright &window)
{
    const auto *pages = window.findChild<QStackedWidget *>(QStringLiteral("mainStackedWidget"));
    const AVSViewer *viewer = window.viewer();
    return pages->currentIndex() == 1 && viewer && viewer->currentFrame() == 0 && window.isEnabled();
}

// Times from setInput until cutViewShown holds; settling before the timer starts keeps window
// creation out of the figure.
int timeOpening(const QString &source)
{
    Clipwright window;
    window.show();
    settle();
    QElapsedTimer timer;
    timer.start();
    window.setInput(source);
    if (!waitFor([&] { return cutViewShown(window); }, 300000)) {
        std::fprintf(stderr, "the cut view did not open\n");
        return 1;
    }
    std::printf("first frame after %lld ms\n", static_cast<long long>(timer.elapsed()));
    return 0;
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--time-open")
        return timeOpening(QString::fromLocal8Bit(argv[2]));
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE.mkv CUTFILE.cut OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString cutFile = QString::fromLocal8Bit(argv[2]);
    const QDir folder(QString::fromLocal8Bit(argv[3]));
    // Boxes would cover the window; they are reported instead.
    MessageBoxes::setHandler([](const MessageBoxes::Message &message) {
        // Each box is answered Ok, so no dialog waits for input.
        std::fprintf(stderr, "box %s: %s\n", qPrintable(message.title), qPrintable(message.text));
        return MessageBoxes::Answer::Ok;
    });

    // The start page lists what was opened before.
    AppSettings().addRecentFile(source);
    Clipwright window;
    window.show();
    auto *pages = window.findChild<QStackedWidget *>(QStringLiteral("mainStackedWidget"));
    if (!saveScreen(folder.filePath(QStringLiteral("1-start.png"))))
        return 1;

    window.setInput(source);
    if (!waitFor([&] { return cutViewShown(window); }, 120000)) {
        std::fprintf(stderr, "the cut view did not open\n");
        return 1;
    }
    auto *viewer = window.findChild<AVSViewer *>();
    viewer->loadCutList(cutFile);
    // A frame a third into the source, so the view shows a picture from within the cut list.
    viewer->showFrame(viewer->frameCount() / 3);
    if (!saveScreen(folder.filePath(QStringLiteral("2-cut-view.png"))))
        return 1;

    // A cut added and not saved: closing asks; the question is shown for real and answered Cancel.
    const auto showAt = [&](int frame) {
        // showFrame may complete later, so the frame is polled until it is current.
        viewer->showFrame(frame);
        return waitFor([&] { return viewer->currentFrame() == frame; }, 30000);
    };
    const auto click = [&](const char *name) {
        viewer->findChild<QPushButton *>(QLatin1String(name))->click();
    };
    // Frames 95 to 97 make a small cut that is added but never saved.
    if (!showAt(95))
        return 1;
    click("setCutStartPushButton");
    if (!showAt(97))
        return 1;
    click("setCutEndPushButton");
    click("addCutPushButton");
    // Clearing the handler lets the close question appear as a real box; the returned handler is
    // restored right after close().
    const MessageBoxes::Handler reporter = MessageBoxes::setHandler({});
    bool shot = false;
    // shot can only be true after close() returns if this timer ran while close() was still
    // waiting on the question; clicking Cancel then keeps the window open.
    QTimer::singleShot(500, [&] {
        shot = saveScreen(folder.filePath(QStringLiteral("2b-close-question.png")));
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible() && box->button(QMessageBox::Cancel))
                box->button(QMessageBox::Cancel)->click();
        }
    });
    const bool closed = window.close();
    MessageBoxes::setHandler(reporter);
    // Success needs both the screenshot taken and close() refused by the Cancel answer.
    if (!shot || closed) {
        std::fprintf(stderr, "the close question was not shown\n");
        return 1;
    }

    viewer->findChild<QPushButton *>(QStringLiteral("commitPushButton"))->click();
    // Committing the cut list switches the stack to page 2, the output page.
    if (!waitFor([&] { return pages->currentIndex() == 2; }, 30000)) {
        std::fprintf(stderr, "the output page did not open\n");
        return 1;
    }
    if (!saveScreen(folder.filePath(QStringLiteral("3-output-page.png"))))
        return 1;

    // A running job (screenshot.sh slows x264 down so that the encode stage can be seen).
    window.setOutputFile(folder.filePath(QStringLiteral("screens-output.mkv")));
    window.findChild<QWidget *>(QStringLiteral("outputPage"))
        ->findChild<QPushButton *>(QStringLiteral("nextPushButton"))
        ->click();
    if (!waitFor([&] { return window.job() && window.job()->currentStage() == QLatin1String("encode"); },
                 120000)) {
        std::fprintf(stderr, "the job did not reach its encode stage\n");
        return 1;
    }
    // 1.5 s more so the encode stage has something to show.
    waitFor([] { return false; }, 1500);
    if (!saveScreen(folder.filePath(QStringLiteral("4-running-job.png"))))
        return 1;
    // Waits up to 5 minutes for page 3 to be left, ignoring a timeout, before removing the output
    // file.
    waitFor([&] { return pages->currentIndex() != 3; }, 300000);
    QFile::remove(folder.filePath(QStringLiteral("screens-output.mkv")));
    return 0;
}
