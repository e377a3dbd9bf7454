/*
 * Tests the application shell in two ways. In-process tests check how command-line operands are
 * split into URLs and absolute file paths. They also check how a quit request passes through the
 * should-terminate callback (answered Now, Later or Cancel) to the willTerminate signal and the
 * end of the event loop, and how application state changes become the become and resign signals.
 * These tests share the one application object and drive its event loop through runEventLoop.
 * Process-level tests start a HelperProcess in a named mode, signal it, and compare the lines it
 * prints.
 */
#include "ShellTestSupport.h"

#include "platform/shell/ApplicationShell.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

using platform::ApplicationShell;
using Reply = ApplicationShell::TerminateReply;

namespace {

// Runs the event loop until something ends it; a stuck loop fails the test
// instead of hanging it.
int runEventLoop()
{
    // The guard is a stack object, so it stops when the function returns. Its exit code 99 tells a
    // stuck loop apart from the 0 that every test expects from a proper quit.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    return QCoreApplication::exec();
}

TEST(ApplicationShell, OperandsAreSortedIntoURLsAndAbsoluteFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file named a:b really exists in the working directory. The expected result lists it as a
    // file under cwd, not as a URL.
    QFile odd(dir.filePath(QStringLiteral("a:b")));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.close();
    const QString cwd = dir.path();
    // The expected lists show the rules. The empty operand appears in neither list. Relative
    // operands are joined to cwd and cleaned, so ../up/n.quillary collapses. A file URL becomes
    // its decoded local path (%20 turns into a space). Operands with any other scheme stay URLs,
    // and input order is kept in both lists.
    const auto result = ApplicationShell::classifyArguments(
        {QStringLiteral("quillary://add?text=hi%20there"), QStringLiteral("notes.txt"),
         QStringLiteral("mailto:someone@example.com"), QStringLiteral("../up/n.quillary"),
         QStringLiteral("/abs/n.txt"), QStringLiteral("file:///tmp/a%20b.txt"), QStringLiteral("a:b"),
         QString(), QStringLiteral("C:notes")},
        cwd);
    EXPECT_EQ(result.urls, (QStringList{QStringLiteral("quillary://add?text=hi%20there"),
                                        QStringLiteral("mailto:someone@example.com")}));
    EXPECT_EQ(result.files, (QStringList{cwd + QStringLiteral("/notes.txt"),
                                         QDir::cleanPath(cwd + QStringLiteral("/../up/n.quillary")),
                                         QStringLiteral("/abs/n.txt"), QStringLiteral("/tmp/a b.txt"),
                                         cwd + QStringLiteral("/a:b"), cwd + QStringLiteral("/C:notes")}));
}

TEST(ApplicationShell, LaterWaitsForTheReplyAndAsksOnce)
{
    ApplicationShell shell;
    // Once a shell exists, closing the last window must not quit the application; only the
    // termination path ends the loop.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    int asked = 0, notices = 0;
    shell.setShouldTerminate([&] {
        ++asked;
        return Reply::Later;
    });
    QObject::connect(&shell, &ApplicationShell::willTerminate, [&] { ++notices; });

    // Later leaves the termination pending, and the second terminate while it waits must not call
    // the callback again.
    shell.terminate();
    shell.terminate(); // a second Quit while the first waits
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shell.terminationPending());

    // A false reply clears the pending state without willTerminate. The next terminate therefore
    // asks afresh, which is why asked becomes 2.
    shell.replyToApplicationShouldTerminate(false);
    EXPECT_FALSE(shell.terminationPending());
    EXPECT_EQ(notices, 0);

    shell.terminate();
    EXPECT_EQ(asked, 2);
    // The true reply is queued, so it arrives while exec is running and ends that loop with 0 and
    // exactly one willTerminate.
    QTimer::singleShot(0, &shell, [&] { shell.replyToApplicationShouldTerminate(true); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_EQ(notices, 1);
}

TEST(ApplicationShell, NowEndsTheEventLoopAndCancelKeepsItRunning)
{
    ApplicationShell shell;
    Reply reply = Reply::Cancel;
    int notices = 0;
    shell.setShouldTerminate([&] { return reply; });
    QObject::connect(&shell, &ApplicationShell::willTerminate, [&] { ++notices; });
    // Cancel leaves nothing pending and emits nothing.
    shell.terminate();
    EXPECT_FALSE(shell.terminationPending());
    EXPECT_EQ(notices, 0);
    reply = Reply::Now;
    // Now emits willTerminate at once, inside terminate, even though no loop is running yet. The
    // loop started afterwards still returns 0 at once rather than hitting the guard, and the
    // notice is not repeated.
    shell.terminate(); // before the loop runs: still ends it once it does
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_EQ(notices, 1);
}

// The session ends (its "die" comes as the platform's quit request) while
// the Quit action's question waits for the user: the question closes, and
// the application is asked again, now as an end that cannot wait.
TEST(ApplicationShell, QuitThatCannotWaitClosesTheQuestionUpAndAsksAgain)
{
    ApplicationShell shell;
    int asked = 0;
    bool questionUp = false;
    // The first ask opens a nested loop that stands in for a dialog. From inside it, a Quit event
    // is sent to the application, and the shell must answer with quitCannotWait, which closes the
    // nested loop. The shell then asks again and gets Now. An ask made while the question is still
    // open would return Cancel and push asked past the expected 2.
    shell.setShouldTerminate([&] {
        ++asked;
        if (questionUp)
            return Reply::Cancel; // the application's answer while it asks already
        if (asked > 1)
            return Reply::Now;
        QEventLoop question;
        QObject::connect(&shell, &ApplicationShell::quitCannotWait, &question, &QEventLoop::quit);
        QTimer::singleShot(0, &question, [] {
            // sendEvent delivers the Quit synchronously to the application object, the same path
            // the platform's quit request takes.
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        });
        questionUp = true;
        question.exec();
        questionUp = false;
        return Reply::Cancel; // closed without an answer
    });
    QTimer::singleShot(0, &shell, [&] { shell.terminate(); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_EQ(asked, 2);
}

TEST(ApplicationShell, ActiveStateChangesBecomeBecomeAndResign)
{
    ApplicationShell shell;
    // Emitted before any slot is connected, so the run below starts from an inactive state without
    // logging it.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QStringList log;
    QObject::connect(&shell, &ApplicationShell::didBecomeActive, [&] { log << QStringLiteral("become"); });
    QObject::connect(&shell, &ApplicationShell::willResignActive,
                     [&] { log << QStringLiteral("will-resign"); });
    QObject::connect(&shell, &ApplicationShell::didResignActive,
                     [&] { log << QStringLiteral("did-resign"); });
    // The duplicate Active adds nothing, and the steps to Inactive and then Hidden yield
    // will-resign and did-resign in that order.
    for (auto state : {Qt::ApplicationActive, Qt::ApplicationActive, Qt::ApplicationInactive,
                       Qt::ApplicationHidden, Qt::ApplicationActive})
        emit qGuiApp->applicationStateChanged(state);
    EXPECT_EQ(log, (QStringList{QStringLiteral("become"), QStringLiteral("will-resign"),
                                QStringLiteral("did-resign"), QStringLiteral("become")}));
}

struct SignalCase
{
    // Used as the instantiated test's name suffix.
    const char* name;
    int number;
};

class TerminationSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(TerminationSignal, AsksTheCallbackAndExitsCleanly)
{
    // In the "later" mode, the expected lines show the callback asked once, willTerminate sent,
    // and main returning normally with 0 instead of the signal killing the process.
    HelperProcess helper({QStringLiteral("signals"), QStringLiteral("later")});
    ASSERT_TRUE(helper.waitForLine(QStringLiteral("ready"))) << qPrintable(helper.errors());
    helper.signal(GetParam().number);
    ASSERT_TRUE(helper.waitForExit());
    EXPECT_TRUE(helper.exitedNormally());
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(helper.lines(), (QStringList{QStringLiteral("ready"), QStringLiteral("should-terminate 1"),
                                           QStringLiteral("will-terminate"), QStringLiteral("exited")}));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TerminationSignal, CancelledSignalKeepsTheProcessRunning)
{
    // In "cancel-once" mode the first answer is Cancel and prints "cancelled". The second signal
    // is asked again, as should-terminate 2, and the run must end with will-terminate then exited.
    HelperProcess helper({QStringLiteral("signals"), QStringLiteral("cancel-once")});
    ASSERT_TRUE(helper.waitForLine(QStringLiteral("ready")));
    helper.signal(SIGTERM);
    ASSERT_TRUE(helper.waitForLine(QStringLiteral("cancelled")));
    helper.signal(SIGINT); // answered, so the process was still running
    ASSERT_TRUE(helper.waitForExit());
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_TRUE(helper.lines().contains(QStringLiteral("should-terminate 2")));
    EXPECT_EQ(helper.lines().mid(helper.lines().size() - 2),
              (QStringList{QStringLiteral("will-terminate"), QStringLiteral("exited")}));
}

// Settings changes are held back for a moment; a signal may be followed by
// another that ends the process before the event loop does.
TEST(TerminationSignal, WritesHeldBackSettingsBeforeAskingToQuit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HelperProcess helper({QStringLiteral("settings"), dir.filePath(QStringLiteral("settings.plist"))});
    ASSERT_TRUE(helper.waitForLine(QStringLiteral("ready"))) << qPrintable(helper.errors());
    helper.signal(SIGTERM);
    ASSERT_TRUE(helper.waitForExit());
    EXPECT_EQ(helper.exitCode(), 0);
    // On failure all printed lines are shown joined with '|'.
    EXPECT_TRUE(helper.lines().contains(QStringLiteral("stored 1"))) << qPrintable(helper.lines().join('|'));
}

TEST(SingleInstance, WithoutASessionBusRunsAloneAndSaysSoOnce)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An address that cannot be reached means no session bus. The helper must still start, print
    // only "alone", and warn exactly once on its error stream.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/quillary-bus"));
    HelperProcess helper({QStringLiteral("instance"), QStringLiteral("com.quorvane.QuillaryTest.nobus")},
                         QString(), env);
    ASSERT_TRUE(helper.waitForExit());
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(helper.lines(), QStringList{QStringLiteral("alone")});
    EXPECT_EQ(helper.errors().count(QStringLiteral("running as a lone instance")), 1)
        << qPrintable(helper.errors());
}

} // namespace
