// The preferences window kit, the General pane and the "Preferences…"
// command, offscreen over a delegate of their own.
#include "AppTestSupport.h"

#include "app/preferences/GlobalShortcut.h"
#include "app/preferences/QVRGeneralPreferencesViewController.h"
#include "app/preferences/QVRPasswordUtilities.h"
#include "app/preferences/QVRPreferencesWindowController.h"
#include "app/window/WindowModes.h"

#include "hotkey/KRRecorderControl.h"
#include "launcher/LoginItems.h"
#include "platform/ui/DesktopConventions.h"
#include "platform/ui/StatusItem.h"
#include "store/QVRUtilities.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace {

// A pane of a fixed height, recording the window height it saw when it was
// about to show.
class FixedPane : public QVRPreferencesViewController
{
public:
    // The title goes through the base class, while the height is kept here only so that sizeHint
    // can report it; the window controller sizes the window from that hint plus its own chrome.
    FixedPane(const QString& identifier, const QString& title, int height) : m_identifier(identifier)
    {
        setTitle(title);
        m_height = height;
    }
    QString identifier() const override { return m_identifier; }
    QSize sizeHint() const override { return QSize(300, m_height); }
    void viewWillAppear() override
    {
        QVRPreferencesViewController::viewWillAppear();
        // Records the window height at the moment the pane is about to appear; the growth test
        // compares it with the new pane's height to show that the window was resized before the
        // pane appeared, not after.
        heightBeforeShowing = windowController()->window()->height();
    }

    // Stays -1 while the pane has never been about to appear.
    int heightBeforeShowing = -1;

private:
    QString m_identifier;
    int m_height;
};

// A tray icon that shows only when the desktop is said to have a tray.
class TrayIcon final : public platform::StatusItem
{
public:
    explicit TrayIcon(bool tray) : m_tray(tray) {}
    bool available() const override { return m_tray; }
    void setIcon(const QIcon&) override {}
    void setToolTip(const QString&) override {}
    void setMenu(QMenu*) override {}
    // The assignment is the result, so without a tray show returns false and the icon stays
    // hidden; the General pane tests depend on this to have menu bar mode refused.
    bool show() override { return m_visible = m_tray; }
    void hide() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }
    // A fixed rectangle, 22 by 22 at x 600 on the top edge, so anything placed against the icon
    // gets the same geometry on every run.
    QRect geometry() const override { return QRect(600, 0, 22, 22); }

private:
    bool m_tray;
    bool m_visible = false;
};

// Three panes in tab order, where the third reuses the identifier "Second" under another title and
// with the first pane's height, so that duplicate identifiers and lookup order can be tested
// against one controller.
struct Kit
{
    FixedPane* first = new FixedPane(QStringLiteral("First"), QStringLiteral("First Pane"), 120);
    FixedPane* second = new FixedPane(QStringLiteral("Second"), QStringLiteral("Second Pane"), 320);
    FixedPane* again = new FixedPane(QStringLiteral("Second"), QStringLiteral("Same Name"), 120);
    QVRPreferencesWindowController controller{{first, second, again}};

    // The toolbar actions in order, one per pane, give the tab labels the user sees.
    QStringList labels() const
    {
        QStringList result;
        for (QAction* action : controller.tabViewController()->toolBar()->actions())
            result << action->text();
        return result;
    }
    int selected() const { return controller.tabViewController()->selectedTabViewItemIndex(); }
    QString title() const { return controller.window()->windowTitle(); }
};

} // namespace

TEST(PreferencesWindow, TabsFollowThePanesInOrderWithTheirTitles)
{
    Kit kit;
    EXPECT_EQ(kit.labels(), QStringList({"First Pane", "Second Pane", "Same Name"}));
    // Before any call, the first pane is selected and gives the window its title.
    EXPECT_EQ(kit.selected(), 0);
    EXPECT_EQ(kit.title(), QStringLiteral("First Pane"));

    // A click on a toolbar tab selects its pane and names the window after it.
    kit.controller.tabViewController()->toolBar()->actions()[2]->trigger();
    EXPECT_EQ(kit.selected(), 2);
    EXPECT_EQ(kit.title(), QStringLiteral("Same Name"));
}

TEST(PreferencesWindow, SelectionByIdentifierTakesTheFirstExactMatchOnly)
{
    Kit kit;
    // The rows run in order on one Kit, so each row whose identifier is not found is checked
    // against the selection left by the row before it: "second" fails and leaves index 1 from the
    // first row, and "Sync" leaves index 0 from the row choosing "First".
    const struct
    {
        const char* identifier;
        bool found;
        int selected;
        const char* title;
    } cases[] = {
        {"Second", true, 1, "Second Pane"},  // the first of two panes with that name
        {"second", false, 1, "Second Pane"}, // exact comparison: nothing changes
        {"", false, 1, "Second Pane"},       {"First", true, 0, "First Pane"},
        {"Sync", false, 0, "First Pane"},
    };
    for (const auto& c : cases) {
        // The streamed identifier labels which row failed, since all rows share one test.
        EXPECT_EQ(kit.controller.selectControllerWithIdentifier(QString::fromUtf8(c.identifier)), c.found)
            << c.identifier;
        EXPECT_EQ(kit.selected(), c.selected) << c.identifier;
        EXPECT_EQ(kit.title(), QString::fromUtf8(c.title)) << c.identifier;
    }
}

TEST(PreferencesWindow, TallerPaneGrowsTheWindowBeforeShowingAndTheTopEdgeStays)
{
    Kit kit;
    kit.controller.showWindow();
    QWidget* window = kit.controller.window();
    // Places the window at x 100, top 200 and 420 wide, keeping the height that the first pane
    // produced, so the later checks can see that the left and top edges and the width survive
    // resizing.
    platform::ui::setDialogGeometry(window, QRect(100, 200, 420, window->height()));
    const QRect before = window->geometry();
    // The chrome is whatever the tab view adds above the pane, so every expected height is the
    // pane height plus it; with a chrome of 40 the window would be 160 high at first and 360 after
    // the switch, with its top still at 200.
    const int chrome = kit.controller.tabViewController()->chromeHeight();
    EXPECT_EQ(before.height(), 120 + chrome);

    kit.controller.selectControllerWithIdentifier(QStringLiteral("Second"));
    // heightBeforeShowing was read in viewWillAppear, so matching the full height here means the
    // resize came first.
    EXPECT_EQ(kit.second->heightBeforeShowing, 320 + chrome) << "the window grew after the pane showed";
    EXPECT_EQ(window->geometry(), QRect(100, 200, 420, 320 + chrome));

    kit.controller.selectControllerWithIdentifier(QStringLiteral("First"));
    EXPECT_EQ(window->geometry(), before) << "the shorter pane shrinks the window back, top and width kept";
}

// --- General pane ---------------------------------------------------------------------------

class GeneralPane : public apptest::AppTest
{
protected:
    QVRGeneralPreferencesViewController* pane = nullptr;
    std::unique_ptr<QVRPreferencesWindowController> controller;
    QStringList posted; // "key=value" of every settings notice
    platform::ObserverToken observer;

    void SetUp() override
    {
        AppTest::SetUp();
        // Every settings notice is flattened into "key=value" so the tests can compare the whole
        // sequence of notices with one list.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QVRUserDefaultsDidChangeNotification, nullptr, [this](const platform::Notification& n) {
                posted << n.userInfo.value(QVRUserDefaultsKey).toString() + QLatin1Char('=') +
                              n.userInfo.value(QVRUserDefaultsValue).toString();
            });
    }
    void TearDown() override
    {
        // The observer goes first so that nothing posted while the controller and application are
        // torn down lands in a list that is being destroyed.
        observer.reset();
        // The pane was built over the defaults and the application's shortcut and window modes, so
        // its controller is released before the base teardown.
        controller.reset();
        AppTest::TearDown();
    }
    // Restarts the application over a desktop with or without a tray.
    void startWithTray(bool tray)
    {
        // The old controller's pane refers to the running application, so it is dropped before
        // that application is reset and a new one started.
        controller.reset();
        QuillaryAppDelegate::Environment environment = this->environment();
        // Every status item the new application asks for is a TrayIcon with the chosen
        // availability.
        environment.makeStatusItem = [tray] { return std::make_unique<TrayIcon>(tray); };
        app.reset();
        start(environment);
    }

    void open()
    {
        // Each call builds a new pane over the current defaults and application, with a new
        // controller holding only that pane, and shows it.
        pane = new QVRGeneralPreferencesViewController(*defaults, app->globalShortcut(), app->windowModes());
        controller = std::make_unique<QVRPreferencesWindowController>(
            std::vector<QVRPreferencesViewController*>{pane});
        controller->showWindow();
    }
    // The user picks the next item of a pop-up from the keyboard.
    static void chooseNext(QComboBox* popup)
    {
        // The focus and the Down key make the combo box move to its next item through its own key
        // handling, as a user's choice would, rather than through an index set from code.
        popup->setFocus();
        QTest::keyClick(popup, Qt::Key_Down);
    }
};

TEST_F(GeneralPane, ValuesSetFromCodeRunNoAction)
{
    // Each row is what the settings hold when the pane is shown (again):
    // the pop-ups and boxes move to it, and no action runs, so "Hide
    // Automatically" keeps its own value whatever the mode.
    const struct
    {
        bool menuBarMode;
        bool hideAutomatically;
        int textSize;
    } cases[] = {{true, false, 16}, {false, true, 20}, {true, true, 9}, {false, false, 12}};
    // A stored shortcut, so that the end of the test can check that the recorder shows the same
    // combination the application reads for that key.
    defaults->set(QStringLiteral("Global Shortcut"), QVariantMap{{"flags", 262144}, {"code", 49}});
    open();
    for (const auto& c : cases) {
        // Hiding and then showing again makes the pane load the new values as it appears, which is
        // the path each row exercises.
        controller->window()->hide();
        defaults->set(QStringLiteral("Menu Bar Mode"), c.menuBarMode);
        defaults->set(QStringLiteral("Hide Automatically"), c.hideAutomatically);
        defaults->set(QStringLiteral("Text Size"), c.textSize);
        // Cleared just before showing, so any notice left afterwards can only come from the pane's
        // reload.
        posted.clear();
        controller->showWindow();

        EXPECT_TRUE(posted.isEmpty()) << posted.join(u' ').toStdString();
        EXPECT_EQ(defaults->boolValue(QStringLiteral("Hide Automatically")), c.hideAutomatically)
            << "showing the pane overwrote hiding, menu bar mode " << c.menuBarMode;
        EXPECT_EQ(defaults->boolValue(QStringLiteral("Menu Bar Mode")), c.menuBarMode);
        EXPECT_EQ(pane->hideAutomaticallyButton()->isChecked(), c.hideAutomatically);
        EXPECT_EQ(pane->showInPopup()->currentIndex(), c.menuBarMode ? 1 : 0);
        EXPECT_EQ(pane->textSizePopup()->currentData().toInt(), c.textSize);
    }
    EXPECT_EQ(pane->keyRecorder()->keyCombo(),
              app->globalShortcut().keyComboForKey(QStringLiteral("Global Shortcut")));
    EXPECT_EQ(pane->keyRecorder()->delegate(), &app->globalShortcut()) << "recording goes to the application";
}

TEST_F(GeneralPane, UserChoicesAreStoredAsTheirSettingsSay)
{
    defaults->set(QStringLiteral("Text Size"), 12);
    // With a tray available, the switch to menu bar mode is accepted.
    startWithTray(true);
    open();
    posted.clear();

    chooseNext(pane->textSizePopup());
    // From 12, the next item in the size pop-up holds 13, and choosing it stores 13 and posts
    // exactly one notice.
    EXPECT_EQ(defaults->integer(QStringLiteral("Text Size")), 13);
    EXPECT_EQ(posted, QStringList({"Text Size=13"}));

    // A mode switch leaves hiding as the user set it, either way; hiding is
    // stored quietly.
    for (bool hiding : {false, true}) {
        // A click brings the box to the wanted state only when it differs, so each pass starts
        // from the hiding value under test.
        if (pane->hideAutomaticallyButton()->isChecked() != hiding)
            pane->hideAutomaticallyButton()->click();
        // Index 1 of this pop-up is menu bar mode and index 0 is the Dock, as the earlier test
        // checks.
        chooseNext(pane->showInPopup());
        EXPECT_TRUE(defaults->boolValue(QStringLiteral("Menu Bar Mode")));
        EXPECT_EQ(defaults->boolValue(QStringLiteral("Hide Automatically")), hiding);
        EXPECT_EQ(pane->hideAutomaticallyButton()->isChecked(), hiding);
        pane->showInPopup()->setFocus();
        QTest::keyClick(pane->showInPopup(), Qt::Key_Up);
        EXPECT_FALSE(defaults->boolValue(QStringLiteral("Menu Bar Mode")));
        EXPECT_EQ(defaults->boolValue(QStringLiteral("Hide Automatically")), hiding);
    }
    // No notice was posted for the mode switches or the hiding clicks, so the list still holds
    // only the size change.
    EXPECT_EQ(posted, QStringList({"Text Size=13"})) << "hiding is stored without a notice";
}

TEST_F(GeneralPane, RefusedMenuBarModeLeavesDockAndHidingAsTheyWere)
{
    defaults->set(QStringLiteral("Hide Automatically"), true);
    // TrayIcon::show returns false here, so the pop-up falls back to index 0 and neither setting
    // changes.
    startWithTray(false); // no tray: the switch is refused
    open();
    chooseNext(pane->showInPopup());
    EXPECT_EQ(pane->showInPopup()->currentIndex(), 0);
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("Menu Bar Mode")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("Hide Automatically")));
}

TEST_F(GeneralPane, HideAutomaticallyFollowsOtherChangesOnlyWhileShown)
{
    open();
    QVRUtilities::setBool(*defaults, true, QStringLiteral("Hide Automatically"), true);
    EXPECT_TRUE(pane->hideAutomaticallyButton()->isChecked());
    controller->window()->hide();
    QVRUtilities::setBool(*defaults, false, QStringLiteral("Hide Automatically"), true);
    // While hidden, the box keeps its last state even though the setting was turned off; the pane
    // loads the setting again when it is next shown.
    EXPECT_TRUE(pane->hideAutomaticallyButton()->isChecked()) << "a hidden pane still observes";
}

TEST_F(GeneralPane, FailedLoginItemWriteShowsTheRealState)
{
    const QString launcher = dir.filePath(QStringLiteral("Quillary-Launcher"));
    const struct
    {
        const char* name;
        QString launcher;
        bool checked;
    } cases[] = {
        {"missing launcher", dir.filePath(QStringLiteral("nowhere/Quillary-Launcher")), false},
        {"launcher in place", launcher, true},
    };
    // A real launcher is written as a shell script with owner execute permission, and the other
    // case points at a directory that does not exist.
    QFile file(launcher);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    for (const auto& c : cases) {
        // Each case restarts the application with its launcher path and opens a fresh pane.
        controller.reset();
        QuillaryAppDelegate::Environment environment = this->environment();
        environment.launcherExecutable = c.launcher;
        app.reset();
        start(environment);
        open();
        pane->startAtLoginButton()->click();
        // When writing the login item fails, the box, the stored setting and the autostart file
        // all show that it is off, rather than showing the click.
        EXPECT_EQ(pane->startAtLoginButton()->isChecked(), c.checked) << c.name;
        EXPECT_EQ(defaults->boolValue(QStringLiteral("QVRStartAtLogin")), c.checked) << c.name;
        EXPECT_EQ(QFile::exists(LoginItems::autostartFilePath()), c.checked) << c.name;
        pane->startAtLoginButton()->click();
        // The second click turns it off again, so no autostart file is left behind for the next
        // case.
        EXPECT_FALSE(QFile::exists(LoginItems::autostartFilePath())) << c.name;
    }
}

TEST_F(GeneralPane, PreferencesCommandFollowsAboutAndOpensTheWindowOnce)
{
    QAction* preferences = nullptr;
    QMenu* menu = nullptr;
    // Every menu in the menu bar is searched by object name, and the item just before Preferences
    // must be the About item.
    for (QMenu* candidate : app->window()->menuBar()->findChildren<QMenu*>()) {
        const QList<QAction*> actions = candidate->actions();
        for (qsizetype i = 0; i < actions.size(); ++i)
            if (actions[i]->objectName() == QLatin1String("preferencesAction")) {
                preferences = actions[i];
                menu = candidate;
                ASSERT_GT(i, 0);
                EXPECT_EQ(actions[i - 1]->text(), QStringLiteral("About Quillary"));
            }
    }
    ASSERT_NE(preferences, nullptr);
    EXPECT_EQ(preferences->text(), QStringLiteral("Preferences…"));
    EXPECT_EQ(preferences->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_TRUE(app->window()->actions().contains(preferences));
    (void)menu;
    QMenu* gear = app->window()->findChild<QMenu*>(QStringLiteral("gearMenu"));
    ASSERT_NE(gear, nullptr);
    const QList<QAction*> gearItems = gear->actions();
    // indexOf gives -1 when the action is absent, so requiring an index above 0 rejects both a
    // missing item and one with nothing above it.
    const qsizetype inGear = gearItems.indexOf(preferences);
    ASSERT_GT(inGear, 0) << "the gear menu lacks Preferences…";
    EXPECT_EQ(gearItems[inGear - 1]->objectName(), QStringLiteral("hideAutoMenuItem"));

    preferences->trigger();
    // The controller is expected to exist once the command has run, showing the General pane's
    // title.
    QVRPreferencesWindowController* controller = app->preferencesWindowController();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("General"));
    preferences->trigger();
    // Running the command a second time reuses the same controller instead of building a new one.
    EXPECT_EQ(app->preferencesWindowController(), controller) << "the window is kept for the run";
}

// --- password manager look-up -----------------------------------------------------------------

TEST(PasswordUtilities, LookUpShowsOnlyWithAHandlerForItsScheme)
{
    const struct
    {
        const char* name;
        // A null file means the case writes nothing, giving the empty baseline.
        const char* file; // relative to the temporary root
        const char* text;
        bool installed;
    } cases[] = {
        {"nothing", nullptr, nullptr, false},
        {"application entry", "data/applications/vault.desktop",
         "[Desktop Entry]\nName=Vault\nExec=vault %u\nMimeType=text/plain;x-scheme-handler/onepassword;\n",
         true},
        {"entry for another scheme", "data/applications/other.desktop",
         "[Desktop Entry]\nName=Other\nMimeType=x-scheme-handler/onepasswordx;\n", false},
        {"type outside the entry group", "data/applications/action.desktop",
         "[Desktop Entry]\nName=Act\n[Desktop Action x]\nMimeType=x-scheme-handler/onepassword;\n", false},
        {"default association", "config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/onepassword=vault.desktop\n", true},
        {"removed association", "config/mimeapps.list",
         "[Removed Associations]\nx-scheme-handler/onepassword=vault.desktop\n", false},
    };
    // Saved so they can be restored afterwards; a null value means the variable was unset and is
    // removed again, not set to empty.
    const QByteArray saved[] = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_DATA_DIRS"),
                                qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_CONFIG_DIRS")};
    for (const auto& c : cases) {
        QTemporaryDir root;
        for (const char* sub : {"data/applications", "config", "none"})
            QDir(root.path()).mkpath(QString::fromLatin1(sub));
        // Both home directories point into the temporary root, and both search-path variables
        // point at an empty directory, so only the file written by the case can be found.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath(QStringLiteral("none"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root.filePath(QStringLiteral("none"))));
        if (c.file) {
            QFile file(root.filePath(QString::fromLatin1(c.file)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file closes when the block ends, so its text is written out before the look-up
            // reads it.
            file.write(c.text);
        }
        // Only an exact "x-scheme-handler/onepassword" counts, and only under the desktop entry
        // group or as a default association; a longer scheme, an action group or a removed
        // association does not.
        EXPECT_EQ(QVRPasswordUtilities::utilityIsInstalled(), c.installed) << c.name;
    }
    const char* names[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    for (int i = 0; i < 4; ++i)
        saved[i].isNull() ? qunsetenv(names[i]) : qputenv(names[i], saved[i]);

    // The search address is the scheme and "search/" followed by the host exactly as given.
    EXPECT_EQ(QVRPasswordUtilities::utilityURLForSearch(QStringLiteral("sync.quorvane.com")).toString(),
              QStringLiteral("onepassword://search/sync.quorvane.com"));
}
