// The Sync pane and the terms sheet, offscreen, driving the real sync manager
// against the loopback service, with the in-memory keyring or (label
// "keyring") the session's Secret Service.
#include "tests/sync/WebSyncFixture.h"

#include "app/alerts/Alert.h"
#include "app/preferences/QVRPreferencesWindowController.h"
#include "app/preferences/QVRSyncPreferencesViewController.h"
#include "app/preferences/QVRTermsSheetController.h"

#include "platform/cloud/Ubiquity.h"
#include "sync/QVRiCloudSyncInstaller.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBrowser>

namespace {

// Exercises the sync preferences pane and the terms sheet through their widgets, found by object
// name, while the real manager talks to the loopback fake service. The SyncPane fixture builds the
// pane with an injected URL opener and folder chooser, so links land in `opened` and folder
// choices come from `chosenFolder`, then wraps it in a preferences window. Tests arrange the
// fake's accounts, pages and faults, the keyring, the user defaults or the service environment
// variable first. Then they act on the pane and poll with waitFor until the manager and the pane
// agree. SetUp and TearDown clear the keyring entries, the stored cloud folder and its environment
// variable, so each test starts from nothing.
const QString TermsPath = QStringLiteral("/sync/app/legal/terms.html");
const QByteArray TermsPage = "<html><body><h1>Terms</h1><p>Be kind.</p>"
                             "<p><a href=\"privacy.html\">Privacy</a></p></body></html>";

class SyncPane : public WebSync
{
protected:
    const QString newEmail = QStringLiteral("zoë@exämple.org");
    // Read once per fixture: true only when the backend variable is exactly "libsecret", and that
    // switches SetUp and TearDown into their keyring branches.
    const bool useKeyring = qgetenv("QUILLARY_SECRET_BACKEND") == "libsecret";

    QVRSyncPreferencesViewController* pane = nullptr;
    std::unique_ptr<QVRPreferencesWindowController> window;
    QList<QUrl> opened;
    AlertResponder alerts;
    QString chosenFolder;
    QTemporaryDir cloud;

    void SetUp() override
    {
        WebSync::SetUp();
        if (useKeyring)
            platform::SecretBackend::setCurrentForTesting(nullptr);
        // Runs in every mode, before the test, so entries left by an earlier test or run cannot
        // pre-fill or satisfy a sign-in.
        forgetSecrets();
        // Without this, a cloud folder saved by an earlier test would make the manager start in
        // cloud-folder mode instead of showing the form.
        platform::UserDefaults::standard().remove(platform::CloudFolderDefaultsKey);
        // Registration fetches this page for the terms sheet; a test that needs the fetch to fail
        // clears `fake.pages` afterwards.
        fake.pages[TermsPath] = TermsPage;
    }

    void TearDown() override
    {
        // The window goes before the base teardown, so no widget built on `manager.get()` is still
        // alive while the base fixture finishes.
        window.reset();
        WebSync::TearDown();
        if (useKeyring)
            forgetSecrets();
        platform::UserDefaults::standard().remove(platform::CloudFolderDefaultsKey);
        qunsetenv(platform::CloudFolderEnvironmentVariable);
    }

    // The test keyring outlives a test: nothing of one may reach the next.
    void forgetSecrets()
    {
        // Two addresses times two account names gives four deletions: the password under the bare
        // address and the login code under the address with " [quillary]".
        for (const QString& address : {email, newEmail})
            for (const QString& account : {address, address + QStringLiteral(" [quillary]")})
                QVRPasswordManager::perform([account] {
                    QVRPasswordManager::deletePasswordForAccount(account, QVRSyncService::host());
                });
        // The deletions are only queued by perform; this blocks until they are done, so the
        // cleanup really has happened when SetUp or TearDown returns.
        QVRPasswordManager::waitForPendingWork();
    }

    // The pane as the second of two, selected once the window shows.
    void openPaneAfterAnother()
    {
        // A blank first pane means the sync pane is not the one shown first and only appears after
        // selection, which is the path the fitting tests check.
        auto* first = new QVRPreferencesViewController;
        first->setTitle(QStringLiteral("Blank"));
        openPane(first);
        // Selection happens after showWindow inside openPane, so the pane's layout is worked out
        // after the window is already on screen.
        window->selectControllerWithIdentifier(QStringLiteral("Sync"));
    }

    void openPane(QVRPreferencesViewController* before = nullptr)
    {
        // The pane reads the manager's state from the start, so whatever the test arranged before
        // this call decides the first view shown.
        pane = new QVRSyncPreferencesViewController(manager.get());
        // Clicked links are recorded rather than opened, which lets ButtonsOpenTheServicePages
        // compare the exact URLs.
        pane->setURLOpener([this](const QUrl& url) { opened << url; });
        // An empty `chosenFolder` stands for a cancelled chooser, as
        // CloudFolderThatCannotBeUsedIsRefusedWithAReason relies on.
        pane->setFolderChooser([this] { return chosenFolder; });
        // Keeps the password-utility button hidden unless a test turns it on and calls updateView.
        pane->setUtilityInstalled(false);
        std::vector<QVRPreferencesViewController*> panes{pane};
        if (before)
            panes.insert(panes.begin(), before);
        window = std::make_unique<QVRPreferencesWindowController>(panes);
        window->showWindow();
    }

    // The cloud-folder half, over a cloud folder that exists (named by the
    // environment when `fixed`, else left for the pane to choose).
    QString installCloud(bool fixed)
    {
        // The folder is created inside the fixture's temporary directory, so it exists and goes
        // away with the fixture.
        const QString root = cloud.filePath(QStringLiteral("Cloud"));
        QDir().mkpath(root);
        // With `fixed`, the environment names the folder; otherwise, since SetUp cleared the
        // defaults key, there is no folder and the form appears.
        if (fixed)
            qputenv(platform::CloudFolderEnvironmentVariable, QFile::encodeName(root));
        QVRiCloudSyncInstaller::install(manager.get());
        // Clears the first-run state after installing, before the test starts the manager.
        manager->setFirstRun(false);
        return root;
    }

    template <class T> T* child(const char* name)
    {
        T* found = pane->findChild<T*>(QString::fromLatin1(name));
        // A failure names the object that was not found.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString label(const char* name) { return child<QLabel>(name)->text(); }
    // Checked relative to the pane, so the answer depends on the widget's own state and not on
    // whether the window is mapped.
    bool visible(const char* name) { return child<QWidget>(name)->isVisibleTo(pane); }
    void type(const char* name, const QString& text) { child<QLineEdit>(name)->setText(text); }
    void click(const char* name) { child<QAbstractButton>(name)->click(); }
    // True only when the pane's current view is exactly this widget.
    bool shows(QWidget* view) { return pane->currentView() == view; }

    void signInWith(const QString& address, const QString& secret)
    {
        type("syncEmailField", address);
        type("syncPasswordField", secret);
        click("signInButton");
    }
    // Fills the registration form and answers the terms sheet.
    void registerWith(const QString& address, bool agree)
    {
        // The register segment has to be selected first: its fields belong to the register view,
        // not the sign-in one.
        click("registerSegment");
        type("registerEmailField", address);
        type("registerPasswordField", password);
        type("registerConfirmField", password);
        type("registerNameField", QStringLiteral("Zoë"));
        click("registerButton");
        QVRTermsSheetController* sheet = pane->termsController();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isVisible());
        // Agree is only clicked once the terms have loaded, when it is expected to be enabled;
        // TermsThatFailToLoadKeepAgreeDisabled covers the failing load.
        ASSERT_TRUE(waitFor([&] { return sheet->loaded(); }));
        EXPECT_TRUE(sheet->agreeButton()->isEnabled());
        (agree ? sheet->agreeButton() : sheet->cancelButton())->click();
        // Either answer closes the sheet; whether the request carries terms is checked by the
        // tests that call this.
        EXPECT_FALSE(sheet->isVisible());
    }
};

} // namespace

TEST_F(SyncPane, FormsFollowTheSegmentedControl)
{
    openPaneAfterAnother();
    // The pane is selected after the blank one, so its view can change later; hence the wait.
    ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); }));
    EXPECT_TRUE(pane->segmentedControl()->isVisibleTo(pane));
    EXPECT_TRUE(label("syncInfo").startsWith(QStringLiteral("Sign in to a Quorvane account")));
    EXPECT_TRUE(label("syncInfo").contains(QVRSyncService::host()));
    // The loopback service uses plain http, so the invitation must not promise a secure
    // connection.
    EXPECT_FALSE(label("syncInfo").contains(QStringLiteral("securely"))) << "plain http on the loopback";
    EXPECT_FALSE(visible("syncPasswordButton")) << "no password manager installed";
    // The window is fitted to the form: the wrapped status text is not cut.
    QLabel* info = child<QLabel>("syncInfo");
    // Pending layout events are handled first, so the height compared is the one the user would
    // see.
    QCoreApplication::processEvents();
    // Where the label is shorter than its wrapped text needs at its width, the text is cut; the
    // message prints the window height and the pane's fitting height to show why.
    EXPECT_GE(info->height(), info->heightForWidth(info->width()))
        << "window " << window->window()->height() << ", fitting "
        << pane->fittingHeight(window->window()->width());

    click("registerSegment");
    EXPECT_TRUE(shows(pane->registerView()));
    EXPECT_TRUE(pane->segmentedControl()->isVisibleTo(pane));
    click("signInSegment");
    EXPECT_TRUE(shows(pane->signInView()));
}

TEST_F(SyncPane, LoadingUntilTheManagerIsReadyThenTheCloudFolder)
{
    // The folder goes into the environment before the pane exists, so the pane starts on the
    // loading view with the manager not yet started.
    const QString root = installCloud(true);
    openPane();
    EXPECT_TRUE(shows(pane->loadingView()));
    EXPECT_FALSE(pane->segmentedControl()->isVisibleTo(pane));
    // The spinner starts asynchronously, hence the wait even though the loading view is already
    // current.
    ASSERT_TRUE(waitFor([&] { return pane->spinnerRunning(); }));

    manager->start();
    // Both are awaited together: cloud sync switched on and the pane moved from loading to the
    // logged-in view.
    ASSERT_TRUE(waitFor([&] { return manager->iCloudEnabled() && shows(pane->loggedInView()); }));
    EXPECT_FALSE(pane->spinnerRunning());
    EXPECT_EQ(label("loggedInTitle"), QStringLiteral("Syncing with a Cloud Folder"));
    EXPECT_TRUE(label("loggedInText").contains(root)) << label("loggedInText").toStdString();
    EXPECT_FALSE(visible("logOutButton"));
    EXPECT_TRUE(visible("switchSyncButton"));
    EXPECT_TRUE(visible("syncHelpButton"));
    EXPECT_EQ(child<QPushButton>("switchSyncButton")->text(), QStringLiteral("Switch to Quorvane"));

    // "Switch to Quorvane" shows the form until the pane is shown again.
    click("switchSyncButton");
    EXPECT_TRUE(shows(pane->signInView()));
    // Hiding and showing the window again is what drops the temporary form and returns to the
    // logged-in view.
    window->window()->hide();
    window->showWindow();
    ASSERT_TRUE(waitFor([&] { return shows(pane->loggedInView()); }));
    EXPECT_EQ(label("loggedInTitle"), QStringLiteral("Syncing with a Cloud Folder"));
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, FormArrivingAfterLoadingIsFittedWithItsText)
{
    // With no folder in the environment or defaults, the manager ends without a cloud folder and
    // the pane goes from loading to the form.
    installCloud(false); // no folder chosen: the form follows the loading view
    openPaneAfterAnother();
    ASSERT_TRUE(shows(pane->loadingView()));
    manager->start();
    ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); }));
    QLabel* info = child<QLabel>("syncInfo");
    QCoreApplication::processEvents();
    EXPECT_GE(info->height(), info->heightForWidth(info->width())) << "the invitation is cut off";
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, SignInFromTheFormEndsSignedInWithThePasswordKept)
{
    // The fake accepts this address with this password and an empty name.
    fake.accounts[email] = {password, QString()};
    openPane();
    // The address is padded with a space on each side to show that it is trimmed before use.
    signInWith(QStringLiteral(" ") + email + QStringLiteral(" "), password);
    ASSERT_TRUE(waitFor([&] { return manager->quorvaneEnabled(); }));
    ASSERT_TRUE(waitFor([&] { return shows(pane->loggedInView()); }));
    EXPECT_EQ(label("loggedInTitle"), QStringLiteral("Syncing with Quorvane"));
    EXPECT_EQ(label("loggedInText"), QStringLiteral("You are currently signed in as ") + email);
    EXPECT_TRUE(visible("logOutButton"));
    EXPECT_FALSE(visible("switchSyncButton")) << "no cloud folder to switch to";
    EXPECT_FALSE(visible("syncHelpButton"));
    EXPECT_EQ(manager->quorvaneEmail(), email) << "the address is stored without the spaces around it";
    EXPECT_EQ(secret(email), password);
    EXPECT_FALSE(pane->settings()) << "a successful sign-in drops the form";
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, FailedSignInShowsWhyAndStoresNothing)
{
    // The cases run in order against one pane and share state: a fault or service address set by
    // one case stays in force for the ones after it.
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        QString status;
    } cases[] = {
        {"wrong password",
         [&] {
             fake.accounts[email] = {QStringLiteral("another one"), QString()};
         },
         QStringLiteral("Wrong e-mail or password.")},
        {"broken reply",
         [&] {
             fake.accounts[email] = {password, QString()};
             fake.fault = WebSyncFakeService::Fault::Malformed;
             // Set high so that each request of the sign-in meets the fault, not only the first.
             fake.faultCount = 100;
         },
         QStringLiteral("The server 127.0.0.1 answered with something that is not a sync reply.")},
        {"server error",
         [&] {
             fake.fault = WebSyncFakeService::Fault::ServerError500;
             fake.faultCount = 100;
         },
         QStringLiteral("The server 127.0.0.1 answered with an error (HTTP 500).")},
        {"slow reply",
         [&] {
             fake.fault = WebSyncFakeService::Fault::Slow;
             // A 4000 ms delay is what the test expects to end in the timeout message.
             fake.slowMilliseconds = 4000;
             fake.faultCount = 100;
         },
         QStringLiteral("Couldn’t connect: 127.0.0.1 did not answer in time.")},
        {"unreachable service",
         [&] {
             // Port 0 lets the system pick a free port; the server is destroyed when the lambda
             // returns, so the recorded port then refuses connections.
             QTcpServer closed;
             closed.listen(QHostAddress::LocalHost, 0);
             qputenv("QUILLARY_SERVICE_URL",
                     QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()).toUtf8());
         },
         QStringLiteral("Couldn’t connect: 127.0.0.1 refused the connection.")},
        {"unknown host", [&] { qputenv("QUILLARY_SERVICE_URL", "https://quillary-sync.invalid"); },
         QStringLiteral("Couldn’t connect: the server quillary-sync.invalid could not be found.")},
    };
    openPane();
    for (const auto& c : cases) {
        c.arrange();
        // Cleared so the wait below can only match a status written by this case.
        child<QLabel>("syncInfo")->clear();
        signInWith(email, password);
        EXPECT_TRUE(waitFor([&] { return label("syncInfo") == c.status; }))
            << c.name << ": " << label("syncInfo").toStdString();
        // Waiting for the manager to finish keeps one case's request from overlapping the next.
        ASSERT_TRUE(waitFor([&] { return manager->step() == QVRSyncStep::Complete; })) << c.name;
        EXPECT_FALSE(manager->quorvaneEnabled()) << c.name;
        EXPECT_TRUE(manager->quorvaneEmail().isEmpty()) << c.name;
        // Each failed sign-in must leave the keyring without a password for the address.
        EXPECT_FALSE(secret(email)) << c.name << ": a refused password was kept";
        ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); })) << c.name;
        // Back from loading, the window fits the form with its new text.
        QLabel* info = child<QLabel>("syncInfo");
        QCoreApplication::processEvents();
        EXPECT_GE(info->height(), info->heightForWidth(info->width())) << c.name;
    }
}

TEST_F(SyncPane, LockedKeyringStopsTheSignInBeforeAnythingIsSent)
{
    fake.accounts[email] = {password, QString()};
    openPane();
    // From here keyring operations fail, and the sign-in is expected to stop with a keyring
    // message.
    secrets.setFailure(-2);
    signInWith(email, password);
    ASSERT_TRUE(waitFor([&] { return label("syncInfo").contains(QStringLiteral("keyring")); }));
    pane->updateView(); // as the delayed rebuild after any notice does
    EXPECT_TRUE(label("syncInfo").contains(QStringLiteral("keyring"))) << "the reason vanished";
    // No request at all reached the fake: the keyring failure stopped the sign-in before anything
    // was sent.
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_FALSE(manager->quorvaneEnabled());
    EXPECT_TRUE(manager->quorvaneEmail().isEmpty());

    // Unlocked, the same form goes through.
    secrets.setFailure(0);
    click("signInButton");
    ASSERT_TRUE(waitFor([&] { return manager->quorvaneEnabled(); }));
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, RefusedFormKeepsItsReasonWhenTheViewIsRebuilt)
{
    openPane();
    ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); }));
    // An empty address is refused by the form itself, with a local message.
    signInWith(QString(), QStringLiteral("secret"));
    EXPECT_EQ(label("syncInfo"), QStringLiteral("Email is required."));
    pane->updateView(); // the delayed rebuild that follows the failure notice
    EXPECT_EQ(label("syncInfo"), QStringLiteral("Email is required."));
    // Switching forms starts afresh.
    click("registerSegment");
    // The register form shows its own default invitation, not the sign-in refusal.
    EXPECT_TRUE(label("registerInfo").startsWith(QStringLiteral("Sign in to a Quorvane account")));
}

TEST_F(SyncPane, StatusTextsOfOneHundredAndOneCharactersAlsoAlert)
{
    openPane();
    ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); }));
    const QString shorter(100, QLatin1Char('s'));
    const QString longer(101, QLatin1Char('l'));
    // A change notification with 100 characters only updates both status labels and raises no
    // alert.
    manager->postNotificationName(QVRSyncChangeNotification, shorter);
    EXPECT_EQ(label("syncInfo"), shorter);
    EXPECT_EQ(label("registerInfo"), shorter);
    EXPECT_TRUE(alerts.shown.isEmpty());
    // A failure notification with 101 characters is shown in the status line and also raised as an
    // alert.
    manager->postNotificationName(QVRSyncFailureNotification, longer);
    EXPECT_EQ(label("syncInfo"), longer);
    EXPECT_EQ(alerts.texts(), QStringList({longer}));
    // A failure without a text leaves the status line alone.
    manager->postNotificationName(QVRSyncFailureNotification);
    EXPECT_EQ(label("syncInfo"), longer);
}

TEST_F(SyncPane, RegistrationGoesThroughTheTermsSheet)
{
    openPane();
    registerWith(newEmail, true);
    ASSERT_TRUE(waitFor([&] { return manager->quorvaneEnabled(); }));
    // The fake now holds exactly one account under the new address, with the name and password
    // from the form.
    ASSERT_EQ(fake.accounts.count(newEmail), 1u);
    EXPECT_EQ(fake.accounts[newEmail].name, QStringLiteral("Zoë"));
    EXPECT_EQ(fake.accounts[newEmail].password, password);
    EXPECT_EQ(manager->quorvaneEmail(), newEmail);
    // The address has non-ASCII characters, and the password must still be stored under it.
    EXPECT_EQ(secret(newEmail), password) << "a non-ASCII address keeps its password";
    // The terms page was fetched exactly once, by the sheet.
    EXPECT_EQ(fake.pageRequests, std::vector<QString>{TermsPath});
    ASSERT_TRUE(waitFor([&] { return shows(pane->loggedInView()); }));
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, CancelledTermsStillSendTheFormWithoutTerms)
{
    openPane();
    registerWith(newEmail, false);
    // Cancelling still sends one registration request; its terms field is empty.
    ASSERT_TRUE(waitFor([&] { return fake.count(QStringLiteral("register")) == 1; }));
    EXPECT_EQ(WebSyncFakeService::value(fake.requests.back(), QStringLiteral("terms")), QString());
    ASSERT_TRUE(waitFor([&] {
        // With the empty terms value the registration is refused with this status, and no account
        // is created.
        return label("registerInfo") == QStringLiteral("That address is already registered.");
    })) << label("registerInfo").toStdString();
    EXPECT_TRUE(fake.accounts.empty());
    EXPECT_FALSE(manager->quorvaneEnabled());
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, LogOutRemovesTheLoginCodeAndKeepsThePassword)
{
    // The base fixture signs in and lets the manager settle, so the pane opens on the logged-in
    // view.
    signedIn();
    startAndSettle();
    openPane();
    ASSERT_TRUE(waitFor([&] { return shows(pane->loggedInView()); }));
    // The login code lives under the address plus " [quillary]", separately from the password
    // under the bare address.
    ASSERT_EQ(secret(email + QStringLiteral(" [quillary]")), QStringLiteral("K-signed-in"));
    click("logOutButton");
    ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); }));
    EXPECT_EQ(fake.count(QStringLiteral("logout")), 1);
    // Logging out sends one logout request and removes only the login code; the password stays for
    // the next sign-in.
    EXPECT_FALSE(secret(email + QStringLiteral(" [quillary]")));
    EXPECT_EQ(secret(email), password);
    EXPECT_TRUE(manager->quorvaneEmail().isEmpty());
    EXPECT_FALSE(manager->quorvaneEnabled());
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, LeavingTheAddressFieldFillsThePasswordFromTheKeyring)
{
    // Each address gets its own password, the fixture's password followed by the address, so a
    // mix-up between addresses would show.
    for (const QString& address : {email, newEmail})
        QVRPasswordManager::perform([this, address] {
            QVRPasswordManager::setPassword(password + address, address, QVRSyncService::host());
        });
    openPane();
    for (const QString& address : {email, newEmail, QStringLiteral("nobody@example.org")}) {
        type("syncPasswordField", QString());
        QLineEdit* field = child<QLineEdit>("syncEmailField");
        field->setText(address);
        // Return in the address field counts as leaving it, which starts the keyring lookup.
        QTest::keyClick(field, Qt::Key_Return);
        const QString expected = address.startsWith(QLatin1String("nobody")) ? QString() : password + address;
        // The unknown address is answered too: a round trip shows nothing came.
        QVRPasswordManager::waitForPendingWork();
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitFor([&] { return child<QLineEdit>("syncPasswordField")->text() == expected; }))
            << address.toStdString();
    }
}

TEST_F(SyncPane, CloudFolderThatCannotBeUsedIsRefusedWithAReason)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const struct
    {
        QString folder;
        const char* says;
    } cases[] = {
        {QStringLiteral("/proc"), "cannot be written to"}, // not even root may add a file there
        {file.fileName(), "is not a folder"},
        {cloud.filePath(QStringLiteral("missing")), "is not a folder"},
    };
    openPane();
    ASSERT_TRUE(waitFor([&] { return shows(pane->signInView()); }));
    for (const auto& c : cases) {
        chosenFolder = c.folder;
        click("useCloudFolderButton");
        EXPECT_TRUE(label("syncInfo").contains(QString::fromLatin1(c.says)))
            << label("syncInfo").toStdString();
        // A refused folder is never saved under the defaults key.
        EXPECT_TRUE(platform::UserDefaults::standard().string(platform::CloudFolderDefaultsKey).isEmpty());
    }
    chosenFolder.clear(); // the chooser cancelled
    // An empty answer from the chooser is treated as a cancel: no message is asserted and nothing
    // is saved.
    click("useCloudFolderButton");
    EXPECT_TRUE(platform::UserDefaults::standard().string(platform::CloudFolderDefaultsKey).isEmpty());
}

TEST_F(SyncPane, ChoosingACloudFolderLeavesTheWebServiceForIt)
{
    const QString root = installCloud(false);
    signedIn();
    startAndSettle();
    openPane();
    ASSERT_TRUE(waitFor([&] { return shows(pane->loggedInView()); }));
    // Signed in to the web service with no cloud folder, there is nothing to switch to, so only
    // the choose button is offered.
    EXPECT_FALSE(visible("switchSyncButton"));
    ASSERT_TRUE(visible("chooseFolderButton"));
    chosenFolder = root;
    click("chooseFolderButton");
    // Choosing the folder switches cloud sync on, saves the folder under the defaults key,
    // switches the web service off and removes its login code.
    ASSERT_TRUE(waitFor([&] { return manager->iCloudEnabled(); }));
    ASSERT_TRUE(
        waitFor([&] { return label("loggedInTitle") == QStringLiteral("Syncing with a Cloud Folder"); }));
    EXPECT_EQ(platform::UserDefaults::standard().string(platform::CloudFolderDefaultsKey), root);
    EXPECT_FALSE(manager->quorvaneEnabled());
    EXPECT_FALSE(secret(email + QStringLiteral(" [quillary]")));
    ASSERT_TRUE(waitForQuiet());
}

TEST_F(SyncPane, ButtonsOpenTheServicePages)
{
    openPane();
    // The setter alone is not enough: updateView has to rebuild the view before the
    // password-utility button shows.
    pane->setUtilityInstalled(true);
    pane->updateView();
    ASSERT_TRUE(visible("syncPasswordButton"));
    click("forgotButton");
    click("syncPasswordButton");
    const QUrl origin = QVRSyncService::origin();
    ASSERT_EQ(opened.size(), 2);
    // The forgotten-password page is the service's reset command on its own origin, not a fixed
    // host.
    EXPECT_EQ(opened[0].toString(), origin.toString() + QStringLiteral("/sync/?cmd=reset"));
    EXPECT_EQ(opened[1].toString(), QStringLiteral("onepassword://search/") + QVRSyncService::host());
}

// --- the terms sheet ----------------------------------------------------------------------

TEST_F(SyncPane, TermsLinksLeaveTheSheetOnlyForWebAndMail)
{
    QVRTermsSheetController sheet;
    QList<QUrl> links;
    sheet.setURLOpener([&](const QUrl& url) { links << url; });
    // The terms come from the loopback fake, which serves the page registered in SetUp.
    sheet.loadTerms();
    ASSERT_TRUE(waitFor([&] { return sheet.loaded(); }));
    // Relative links resolve against this page address, so "privacy.html" opens next to terms.html
    // in the same directory.
    const QUrl page = QVRTermsSheetController::termsURL();
    const struct
    {
        const char* link;
        QString opens; // empty: ignored
    } cases[] = {
        {"https://example.org/privacy", QStringLiteral("https://example.org/privacy")},
        {"mailto:legal@example.org", QStringLiteral("mailto:legal@example.org")},
        {"privacy.html", page.resolved(QUrl(QStringLiteral("privacy.html"))).toString()},
        {"file:///etc/passwd", QString()},
        {"FILE:///etc/passwd", QString()},
        {"smb://server/share", QString()},
        {"quillary://add?text=x", QString()},
        {"javascript:alert(1)", QString()},
        {"http:/no-host", QString()},
        {"#section", QString()}, // stays on the page
    };
    for (const auto& c : cases) {
        links.clear();
        sheet.linkClicked(QUrl(QString::fromLatin1(c.link)));
        // An ignored link must not reach the opener at all, not even in changed form.
        if (c.opens.isEmpty())
            EXPECT_TRUE(links.isEmpty()) << c.link;
        else
            EXPECT_EQ(links, QList<QUrl>({QUrl(c.opens)})) << c.link;
    }
}

TEST_F(SyncPane, TermsComeFromTheServiceOverHttps)
{
    // The loopback address is kept so it can be put back at the end; the checks are EXPECTs, so
    // the restore always runs.
    const QByteArray loopback = qgetenv("QUILLARY_SERVICE_URL");
    qunsetenv("QUILLARY_SERVICE_URL");
    // Without the variable, the terms come from the public service over https.
    EXPECT_EQ(QVRTermsSheetController::termsURL().toString(),
              QStringLiteral("https://sync.quorvane.com/sync/app/legal/terms.html"));
    qputenv("QUILLARY_SERVICE_URL", "http://terms.example.org");
    // A plain-http service that is not on the loopback gives no terms URL at all.
    EXPECT_TRUE(QVRTermsSheetController::termsURL().isEmpty()) << "plain http only to a loopback address";
    // Restored so later tests in the run still reach the loopback service.
    qputenv("QUILLARY_SERVICE_URL", loopback);
}

TEST_F(SyncPane, TermsThatFailToLoadKeepAgreeDisabled)
{
    // With no pages served, loading the terms fails.
    fake.pages.clear();
    struct Delegate : QVRTermsSheetDelegate
    {
        QList<int> codes;
        // Records each return code the sheet reports, so the test can count how many ended it.
        void shouldEndSheet(QDialog*, int code) override { codes << code; }
    } delegate;
    QVRTermsSheetController sheet;
    sheet.setDelegate(&delegate);
    QSignalSpy finished(&sheet, &QVRTermsSheetController::finishedLoading);
    sheet.loadTerms();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    // The signal's first argument is false: the load failed.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(sheet.agreeButton()->isEnabled());
    EXPECT_TRUE(sheet.termsWebView()->toPlainText().contains(QStringLiteral("could not be loaded")));
    // Agree is disabled and must do nothing, so only the cancel below reports a code.
    sheet.agreeClicked();
    sheet.cancelClicked();
    // Exactly one code, the cancel one; any code from agree would appear here too.
    EXPECT_EQ(delegate.codes, QList<int>({QVRTermsSheetController::CancelReturnCode}));
}
