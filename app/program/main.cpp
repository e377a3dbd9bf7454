// quillary: the note window, one instance per session.
#include "app/QuillaryAppDelegate.h"
#include "app/commands/QVRCommandLine.h"
#include "app/window/FirstPaintReport.h"

#include "launcher/LoginItems.h"
#include "platform/core/Memory.h"
#include "platform/core/SystemChanges.h"
#include "platform/core/UserDefaults.h"
#include "platform/shell/ApplicationShell.h"
#include "platform/ui/ModalPanels.h"
#include "services/QVRServices.h"
#include "store/QVRDataStore.h"
#include "sync/QVRSyncManager.h"
#include "sync/QVRiCloudSyncInstaller.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    // A scripting invocation is handled before any QApplication exists; when it yields a status
    // the process exits with it and no window is made, and an empty optional falls through to the
    // normal launch.
    if (const std::optional<int> status = QVRCommandLine::runScriptingCommand(argc, argv))
        return *status;
    platform::returnLargeBlocksWhenFreed();
    // The names set just after this come before the shell, the services and the standard defaults
    // below, which are all created later in this function.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillary"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorvane.Quillary"));

    platform::ApplicationShell shell;
    // The arguments exclude the program path. Forwarded exits with 0 and ForwardFailed with 1;
    // only Primary and Alone go on to build the services and the window.
    switch (shell.claimSingleInstance(QApplication::arguments().mid(1))) {
    case platform::ApplicationShell::InstanceRole::Forwarded:
        return 0;
    case platform::ApplicationShell::InstanceRole::ForwardFailed:
        return 1;
    case platform::ApplicationShell::InstanceRole::Primary:
    case platform::ApplicationShell::InstanceRole::Alone:
        break;
    }

    // The store, the sync manager and the hot-key centre of this process.
    QVRServices services;
    QVRDataStore* root = services.store();
    // Without a store or its context the delegate gets only rootStore and defaults, no sync
    // manager or hot-key centre. System-change watching and the sync installer are never started
    // on this path.
    if (!root || !root->context()) {
        QuillaryAppDelegate::Environment broken;
        broken.rootStore = root;
        broken.defaults = &platform::UserDefaults::standard();
        QuillaryAppDelegate fatal(broken); // shows the fatal alert and exits
        return 1;
    }
    // Started only once the store is known to be usable.
    platform::SystemChanges::start();
    QVRSyncManager* syncManager = services.syncManager();
    QVRiCloudSyncInstaller::install(syncManager);

    QuillaryAppDelegate::Environment environment;
    environment.rootStore = root;
    environment.defaults = &platform::UserDefaults::standard();
    environment.syncManager = syncManager;
    environment.hotKeyCenter = &services.hotKeyCenter();
    // The program sits at Quillary.app/Contents/MacOS inside the install tree.
    environment.launcherExecutable = LoginItems::launcherExecutableForApplicationBundle(
        QDir(QApplication::applicationDirPath() + QStringLiteral("/../..")).absolutePath());
    // Built only after every environment field is filled in.
    QuillaryAppDelegate delegate(environment);
    // Now ends at once. Later means termination is already under way and is finished by the
    // terminationReady connection below. Cancel keeps the program running.
    shell.setShouldTerminate([&delegate] {
        if (delegate.applicationShouldTerminate())
            return platform::ApplicationShell::TerminateReply::Now;
        // Not terminating: the user kept the program (a note could not be saved).
        return delegate.terminating() ? platform::ApplicationShell::TerminateReply::Later
                                      : platform::ApplicationShell::TerminateReply::Cancel;
    });
    // Completes a shutdown that the callback above answered with Later.
    QObject::connect(&delegate, &QuillaryAppDelegate::terminationReady, &shell,
                     [&shell] { shell.replyToApplicationShouldTerminate(true); });
    QObject::connect(&shell, &platform::ApplicationShell::didBecomeActive, &delegate,
                     &QuillaryAppDelegate::applicationDidBecomeActive);
    QObject::connect(&shell, &platform::ApplicationShell::willResignActive, &delegate,
                     &QuillaryAppDelegate::applicationWillResignActive);
    QObject::connect(&shell, &platform::ApplicationShell::didResignActive, &delegate,
                     &QuillaryAppDelegate::applicationDidResignActive);
    // The lambda calls the delegate without passing anything on from the signal.
    QObject::connect(&shell, &platform::ApplicationShell::reopen, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    // A quit from the delegate goes through the shell's terminate rather than ending the process
    // itself.
    QObject::connect(&delegate, &QuillaryAppDelegate::quitRequested, &shell,
                     &platform::ApplicationShell::terminate);
    QObject::connect(&shell, &platform::ApplicationShell::saveRequested, &delegate,
                     &QuillaryAppDelegate::saveNoteAndSettings);
    // A panel or question up when the program must end closes, and whatever
    // waited for its answer does nothing more.
    QObject::connect(&shell, &platform::ApplicationShell::quitCannotWait, &platform::ModalPanels::endAll);
    // Connected for both the urgent and the ordinary end of the program.
    QObject::connect(&shell, &platform::ApplicationShell::willTerminate, &platform::ModalPanels::endAll);
    // Installed only after all the connections above exist.
    shell.installSignalHandlers();
    // Benchmarks: report the first painted list and exit.
    if (delegate.tableView())
        reportFirstPaintIfAsked(delegate.tableView()->viewport());
    // Launch setup runs before connectShell hands over the arguments; shell and delegate live on
    // this stack frame, so the reference captures stay valid until exec returns.
    delegate.applicationWillFinishLaunching();
    delegate.connectShell(shell, QApplication::arguments().mid(1));
    return application.exec();
}
