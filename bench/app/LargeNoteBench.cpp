// One very large note in the window: selecting and showing it, a keystroke in
// it and a repaint of the list that holds it, for a note of one unbroken line
// and for one of 80-character lines.
//   bench_app_large_note [MEGABYTES [SECONDS]]   both shapes (10 MB, 120 s each)
// Internally: --run DIR SHAPE BYTES, in a process of its own per shape, so that
// a shape that blocks the window is stopped after SECONDS and reported as such.
#include "app/QuillaryAppDelegate.h"
#include "app/editor/QVRLinkTextView.h"
#include "app/list/NoteList.h"
#include "app/list/NoteListModel.h"
#include "app/window/NoteWindow.h"
#include "bench/support/BenchProfile.h"
#include "platform/core/UserDefaults.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Each timing is taken this many times. printTimings reports the sorted list, its first value and
// the value at index size/2, which for five runs is the third.
constexpr int Runs = 5;

// Takes the timings by value, so the sort leaves the caller's vector alone. The list must not be
// empty, since front() and ms[size/2] read it. A value of 12.3456 ms prints as 12.3 in the list
// and as 12.35 for min or median.
void printTimings(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    QStringList each;
    for (double v : ms)
        each << QString::number(v, 'f', 1);
    std::printf("  %-30s min %9.2f ms  median %9.2f ms  [%s]\n", what, ms.front(), ms[ms.size() / 2],
                qPrintable(each.join(QLatin1Char(' '))));
    // Flushed after each line, so what a child has printed reaches the forwarded output even if
    // the parent kills it on timeout.
    std::fflush(stdout);
}

// Runs prepare outside the timed span before every run and times only step, giving Runs durations
// in milliseconds in run order.
std::vector<double> time(const std::function<void()>& prepare, const std::function<void()>& step)
{
    std::vector<double> ms;
    for (int run = 0; run < Runs; ++run) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        step();
        // Dividing nanoseconds by 1e6 keeps the fraction: 1,234,567 ns becomes 1.234567 ms.
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return ms;
}

// Base64-like letters without a break, or words in lines of 80 characters.
QString largeText(bool oneLine, qsizetype bytes)
{
    QString text;
    // The lines shape overshoots by less than one 81-character line. Its last pass starts below
    // bytes, so the text ends at most bytes + 80 long and fits this reservation.
    text.reserve(bytes + 80);
    if (oneLine) {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (qsizetype i = 0; i < bytes; ++i)
            text += QLatin1Char(letters[(i * 7 + i / 64) % 64]);
        return text;
    }
    const QString line =
        QStringLiteral("the plan for the budget review and the project deadline, call the client")
            .leftJustified(79, QLatin1Char('.'));
    // Ends once the text has at least bytes characters, which the size checks in run() rely on.
    for (int n = 0; text.size() < bytes; ++n)
        text += QString::number(n % 10) + line + QLatin1Char('\n');
    return text;
}

// Runs in the child process for one shape. It returns 0 when all four timings were printed, 1 when
// the store, the list or the editor lacks the note, and 2 when the profile could not be used.
int run(const QString& dir, bool oneLine, qsizetype bytes)
{
    if (bench::useProfile(dir).isEmpty())
        return 2;
    // argc and argv are declared before the application, so they outlive it, as QApplication
    // needs.
    int argc = 1;
    char name[] = "bench_app_large_note";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    auto root = QVRDataStore::makeRootStore(QVRDataStore::storeURL());
    if (!root || !root->context())
        return 1;
    // A small note on top (selected at start) and the large one below it.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    auto* context = root->context();
    bool saved = false;
    // saved is read only after performAndWait returns, so the save's result has to be taken inside
    // the block.
    context->performAndWait([&] {
        for (int i = 0; i < 3; ++i) {
            auto* note = static_cast<Note*>(context->insert(QVRNoteEntityName));
            note->setUuid(QStringLiteral("BENCH-%1").arg(i));
            note->setText(i == 1 ? largeText(oneLine, bytes) : QStringLiteral("A small note\nof two lines"));
            note->setDate(now - 60.0 * i);
            note->setModified(now - 60.0 * i);
            note->setArchived(false);
            note->setRemoved(false);
        }
        saved = context->save();
    });
    if (!saved)
        return 1;
    platform::UserDefaults defaults(dir + QStringLiteral("/settings.plist"));
    QuillaryAppDelegate::Environment environment;
    environment.rootStore = root.get();
    environment.defaults = &defaults;
    auto app = std::make_unique<QuillaryAppDelegate>(environment);
    app->window()->resize(1000, 700);
    app->applicationWillFinishLaunching();
    app->window()->show();
    // Lets the list fill and the window lay out before rows are read from the model.
    QApplication::processEvents();
    Note* small = app->noteList().listModel()->noteAt(0);
    Note* large = app->noteList().listModel()->noteAt(1);
    if (!small || !large || large->text().size() < bytes) {
        std::printf("  the large note is not in the list\n");
        return 1;
    }

    const auto nothing = [] {};
    // repaint() paints at once, and processEvents then runs work the paint posted, so both fall in
    // the timed span.
    printTimings("list repaint", time(nothing, [&] {
                     app->window()->tableView()->viewport()->repaint();
                     QApplication::processEvents();
                 }));
    // Selected as a click on its row selects it.
    printTimings("selected and shown",
                 time(
                     [&] {
                         // Row 0 is made current first, so each timed run changes the selection to
                         // row 1 instead of reselecting the current row.
                         app->window()->tableView()->setCurrentIndex(app->noteList().listModel()->index(0));
                         QApplication::processEvents();
                     },
                     [&] {
                         app->window()->tableView()->setCurrentIndex(app->noteList().listModel()->index(1));
                         // The whole window is repainted, so the editor's first paint of the large
                         // text is timed with the selection.
                         app->window()->repaint();
                         QApplication::processEvents();
                     }));
    QPlainTextEdit* editor = app->window()->textView();
    // Confirms that the selection put the large text into the editor before typing into it.
    if (editor->toPlainText().size() < bytes) {
        std::printf("  the large note is not in the editor\n");
        return 1;
    }
    // Typed in the middle of the text, which is where the view scrolls.
    QTextCursor cursor = editor->textCursor();
    // characterCount counts one more than the text, for the final paragraph separator. For a
    // one-line note of 10 MB, 10,485,761 / 2 puts the cursor at 5,242,880.
    cursor.setPosition(int(editor->document()->characterCount() / 2));
    editor->setTextCursor(cursor);
    editor->setFocus();
    QApplication::processEvents();
    // Each run types one 'x' at the cursor, so after five runs the note holds five more
    // characters. Press and release are sent synchronously to the editor.
    printTimings("keystroke", time(nothing, [&] {
                     QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                     QApplication::sendEvent(editor, &press);
                     QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                     QApplication::sendEvent(editor, &release);
                     editor->viewport()->repaint();
                     QApplication::processEvents();
                 }));
    // The same repaint as the first timing, now with the large note selected and shown.
    printTimings("list repaint, large note open", time(nothing, [&] {
                     app->window()->tableView()->viewport()->repaint();
                     QApplication::processEvents();
                 }));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The child form is --run DIR SHAPE BYTES, and any SHAPE but one-line gives the lines shape.
    if (args.value(0) == QLatin1String("--run"))
        return run(args.value(1), args.value(2) == QLatin1String("one-line"), args.value(3).toLongLong());

    // A core application is enough here, because the parent only starts children and waits on
    // them.
    QCoreApplication application(argc, argv);
    const double megabytes = args.isEmpty() ? 10.0 : args.value(0).toDouble();
    const int seconds = args.size() < 2 ? 120 : args.value(1).toInt();
    // The defaults give 10 × 1024 × 1024 = 10,485,760 characters.
    const auto bytes = qsizetype(megabytes * 1024 * 1024);
    int status = 0;
    for (const char* shape : {"one-line", "lines"}) {
        std::printf("a note of %.1f MB, %s\n", megabytes,
                    qstrcmp(shape, "lines") == 0 ? "80-character lines" : "one line");
        std::fflush(stdout);
        // A profile per shape, so each child starts from a store of its own.
        bench::ScratchProfile profile;
        QProcess child;
        // The child's output goes straight to this process's stdout and stderr, between the
        // headings printed here.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--run"), profile.path(), QLatin1String(shape), QString::number(bytes)});
        // waitForFinished is false on timeout and also when the child did not start. The child is
        // then killed and waited for before the next shape.
        if (!child.waitForFinished(seconds * 1000)) {
            child.kill();
            child.waitForFinished();
            std::printf("  not finished within %d s: stopped\n", seconds);
            status = 1;
        } else if (child.exitCode() != 0) {
            status = 1;
        }
    }
    // Returns 0 only when both children finished in time and returned 0.
    return status;
}
