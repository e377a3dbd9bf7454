// Dock and menu-bar modes with a fake tray, the tray menu, the window's fades,
// the slides between the panes, zoom, the title band and swipes.
#include "AppTestSupport.h"

#include "app/commands/AppMenus.h"
#include "app/editor/NoteEditor.h"
#include "app/list/NoteList.h"
#include "app/search/SearchController.h"
#include "app/session/NoteSession.h"
#include "app/window/NoteWindow.h"
#include "app/window/PaneLayout.h"
#include "app/window/QVRDividerView.h"
#include "app/window/WindowModes.h"
#include "platform/ui/Animation.h"
#include "platform/ui/StatusItem.h"
#include "store/QVRUtilities.h"

#include "app/commands/CommandRegistry.h"
#include "app/preferences/QVRPreferencesWindowController.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTimerEvent>
#include <QWheelEvent>

#include <functional>

using apptest::AppTest;

namespace {

// A tray icon that shows only when the desktop is said to have a tray.
class FakeStatusItem final : public platform::StatusItem
{
public:
    // The one flag decides both what available() reports and whether show() succeeds, so a test
    // picks a desktop with or without a tray by setting trayAvailable before a restart.
    explicit FakeStatusItem(bool tray) : m_tray(tray) {}
    bool available() const override { return m_tray; }
    // Records only whether a non-null icon was given, so a test can check that an icon was set
    // without comparing images.
    void setIcon(const QIcon& icon) override { iconSet = !icon.isNull(); }
    void setToolTip(const QString&) override {}
    // The pointer is kept so MenuBarModeNeedsATray can check that the item got the tray menu from
    // windowModes().
    void setMenu(QMenu* menu) override { this->menu = menu; }
    // Returns and stores the tray flag: without a tray the item stays hidden and the caller is
    // told the show failed.
    bool show() override { return visible = m_tray; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    // A fixed 22x22 rect at x 600 on the top edge, the same rect as the "top panel" row of
    // TrayPlacement, so anything placed from the icon lands in a repeatable spot.
    QRect geometry() const override { return QRect(600, 0, 22, 22); }

    bool iconSet = false;
    bool visible = false;
    QMenu* menu = nullptr;

private:
    bool m_tray;
};

// Pending events are processed first so an alert shown through the event loop is already a
// top-level widget. Returns the first visible top-level named "noTrayAlert", or null when there is
// none; qobject_cast also yields null if that widget is not a QMessageBox.
QMessageBox* noTrayAlert()
{
    QCoreApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "noTrayAlert" && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    }
    return nullptr;
}

// Separators become "-", so a menu compares as a plain string list, for example dock + {"-", "Hide
// Quillary", "Quit Quillary"}.
QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// Fixture that restarts the app for each test with a fake tray, and adds helpers for notes,
// one-pane size, activation and which pane is showing.
class WindowModesTest : public AppTest
{
protected:
    // Read when the app asks for a status item, not when restart() runs, so a row that sets it and
    // then restarts gets the tray it wants.
    bool trayAvailable = true;
    // Non-owning: the unique_ptr passes to the app. It changes only when the app makes a new item,
    // so read it only after menu-bar mode has been entered since the last restart.
    FakeStatusItem* lastItem = nullptr;

    // Drops the running app and starts a new one on the fixture's environment, with the
    // status-item factory swapped for one that makes fakes. The ASSERT returns from restart()
    // only, not from the calling test.
    void restart()
    {
        app.reset();
        QuillaryAppDelegate::Environment withTray = environment();
        // Captures this so the tray flag and lastItem belong to the current fixture state at the
        // time the item is made.
        withTray.makeStatusItem = [this] {
            auto item = std::make_unique<FakeStatusItem>(trayAvailable);
            lastItem = item.get();
            return item;
        };
        start(withTray);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    }

    void SetUp() override
    {
        AppTest::SetUp();
        restart();
    }

    // Alerts left open by a test are closed one at a time before the base teardown. Each close
    // hides one alert, so noTrayAlert() finds the next one or returns null and ends the loop.
    void TearDown() override
    {
        while (QMessageBox* alert = noTrayAlert())
            alert->close();
        AppTest::TearDown();
    }

    // The index is padded to 12 digits with zeros: i = 0 gives uuid
    // "AAAAAAAA-0000-0000-0000-000000000001" and text "note 1". Sync::No keeps each save local.
    void addNotes(int count)
    {
        for (int i = 0; i < count; ++i)
            app->noteSession()->saveItem(
                item(QString("AAAAAAAA-0000-0000-0000-%1").arg(i + 1, 12, 10, QChar('0')),
                     QString("note %1").arg(i + 1)),
                NoteSession::Sync::No);
    }

    // 380 wide is the size these tests use for the one-pane layout. Finishing the pane animation
    // lets the layout settle before any check.
    void makeNarrow()
    {
        app->window()->resize(380, 500);
        app->paneLayout().finishPaneAnimation();
    }

    // Shows, raises and activates the window, then waits until it is really active. Key clicks and
    // tray-click toggling depend on which window is active.
    void activate(QWidget* window)
    {
        window->show();
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // isVisibleTo(window) judges each pane relative to the window, so the answer holds even while
    // the window itself is hidden.
    bool listShowing() const { return app->window()->sidebarView()->isVisibleTo(app->window()); }
    bool editorShowing() const { return app->window()->textView()->isVisibleTo(app->window()); }
};

TEST_F(WindowModesTest, MenuBarModeNeedsATray)
{
    struct Row
    {
        const char* name;
        bool tray;
        bool menuBarMode;
    };
    // Each row stores Dock mode, restarts with the row's tray flag and then asks for menu-bar
    // mode. The stored setting, the window's mode and the menu bar must all follow whether a tray
    // exists.
    for (const Row& row : {Row{"with a tray", true, true}, Row{"without a tray", false, false}}) {
        trayAvailable = row.tray;
        defaults->set("Menu Bar Mode", false);
        restart();
        app->windowModes().setMenuBarMode(true);
        EXPECT_EQ(app->windowModes().statusItem() != nullptr, row.menuBarMode) << row.name;
        EXPECT_EQ(defaults->boolValue("Menu Bar Mode"), row.menuBarMode) << row.name;
        EXPECT_EQ(app->window()->menuBarMode(), row.menuBarMode) << row.name;
        // The window keeps no menu bar of its own in menu-bar mode, but its
        // shortcuts stay.
        EXPECT_EQ(app->window()->menuBar()->isVisible(), !row.menuBarMode) << row.name;
        // The no-tray alert must appear exactly when the tray is missing.
        EXPECT_EQ(noTrayAlert() != nullptr, !row.tray) << row.name;
        // lastItem is only checked with a tray; without one, the status item must be null.
        if (row.tray) {
            EXPECT_TRUE(lastItem->visible);
            EXPECT_TRUE(lastItem->iconSet);
            EXPECT_EQ(lastItem->menu, app->windowModes().trayMenu());
        }
        // Alerts are closed so the next row's alert check starts from none.
        while (QMessageBox* alert = noTrayAlert())
            alert->close();
    }
}

// Writing the stored setting through QVRUtilities, without calling setMenuBarMode, must switch the
// mode in both directions. Leaving must also bring back the window's own menu bar.
TEST_F(WindowModesTest, SettingChangeSwitchesTheModeBothWays)
{
    QVRUtilities::setBool(*defaults, true, "Menu Bar Mode", true);
    ASSERT_NE(app->windowModes().statusItem(), nullptr);
    EXPECT_TRUE(app->window()->menuBarMode());
    QVRUtilities::setBool(*defaults, false, "Menu Bar Mode", true);
    EXPECT_EQ(app->windowModes().statusItem(), nullptr);
    EXPECT_FALSE(app->window()->menuBarMode());
    EXPECT_TRUE(app->window()->menuBar()->isVisible());
}

TEST_F(WindowModesTest, EachModeKeepsItsOwnFrameAcrossStarts)
{
    QWidget* window = app->window();
    // The Dock frame is saved explicitly before the switch, so it is the frame restored when Dock
    // mode returns.
    window->setGeometry(40, 50, 700, 420);
    app->windowModes().saveWindowFrame();
    app->windowModes().setMenuBarMode(true);
    window->setGeometry(120, 30, 450, 380);
    app->windowModes().setMenuBarMode(false); // the menu-bar frame is kept as the mode is left
    EXPECT_EQ(window->geometry(), QRect(40, 50, 700, 420));
    // A frame is stored as "x y width height", one key per mode.
    EXPECT_EQ(defaults->object("NSWindow Frame Quillary Menu Bar").toString(), "120 30 450 380");

    restart(); // a new start in Dock mode comes back where Dock mode was
    EXPECT_EQ(app->window()->geometry(), QRect(40, 50, 700, 420));

    // A damaged frame, or one on a screen that is no longer there, is not used.
    for (const char* stored : {"garbage", "10 10 -5 300", "40000 40000 600 400"}) {
        defaults->set("NSWindow Frame Quillary Dock", QString::fromLatin1(stored));
        restart();
        const QRect frame = app->window()->geometry();
        EXPECT_TRUE(app->window()->screen()->availableGeometry().intersects(frame)) << stored;
        EXPECT_GT(frame.width(), 0) << stored;
    }

    // One that no longer fits its screen (saved on a larger one, or at
    // another scale factor) is moved and shrunk onto it.
    const QRect available = app->window()->screen()->availableGeometry();
    // A frame whose origin is the screen centre and which is 50 px wider and taller than the
    // available area cannot fit anywhere. After the restart it must lie wholly inside the
    // available area.
    defaults->set("NSWindow Frame Quillary Dock", QStringLiteral("%1 %2 %3 %4")
                                                      .arg(available.center().x())
                                                      .arg(available.center().y())
                                                      .arg(available.width() + 50)
                                                      .arg(available.height() + 50));
    restart();
    EXPECT_TRUE(available.contains(app->window()->geometry()))
        << available.width() << "x" << available.height() << " " << app->window()->x() << ","
        << app->window()->y() << " " << app->window()->width() << "x" << app->window()->height();
}

TEST_F(WindowModesTest, EnteringAndLeavingFullScreenStoresTheTyping)
{
    // The first pass enters full screen and the second leaves it. Each pass types first, so both
    // directions must store the typing.
    for (Qt::WindowStates state :
         {Qt::WindowStates(Qt::WindowFullScreen), Qt::WindowStates(Qt::WindowNoState)}) {
        typeInEditor("typed before the change");
        ASSERT_TRUE(app->noteSession()->noteNeedsSaving());
        app->window()->setWindowState(state);
        // The state change is handled through events, so they are processed before checking the
        // save.
        QCoreApplication::processEvents();
        EXPECT_FALSE(app->noteSession()->noteNeedsSaving()) << int(state);
    }
}

// Resizing used to leave the typing unsaved until the next idle autosave.
TEST_F(WindowModesTest, ResizingTheWindowStoresTheTyping)
{
    // Narrower (down to one pane) and wider again.
    for (const QSize size : {QSize(380, 500), QSize(1000, 600)}) {
        typeInEditor(QStringLiteral("typed before a resize to %1").arg(size.width()));
        ASSERT_TRUE(app->noteSession()->noteNeedsSaving());
        // The editor's text is remembered so it can be compared with the stored note after the
        // resize.
        const QString text = app->noteEditor().text();
        app->window()->resize(size);
        app->paneLayout().finishPaneAnimation();
        EXPECT_FALSE(app->noteSession()->noteNeedsSaving()) << size.width();
        // The stored note is looked up by the uuid of the item being edited, so the check reads
        // the saved copy and not the editor.
        const Note* stored =
            app->noteSession()->noteWithId(app->noteSession()->editingItem().value("uuid").toString());
        ASSERT_NE(stored, nullptr) << size.width();
        EXPECT_EQ(stored->text(), text) << size.width();
        // One pane shows the list after a resize; the next round types in the editor again.
        app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    }
}

TEST_F(WindowModesTest, GearShowsInMenuBarModeAndMoreFollowsTheSelection)
{
    NoteWindow* window = app->window();
    // The gear button shows only in menu-bar mode. The more button shows only while a note is
    // selected.
    EXPECT_FALSE(window->gearButton()->isVisible());
    app->windowModes().setMenuBarMode(true);
    EXPECT_TRUE(window->gearButton()->isVisible());
    app->windowModes().setMenuBarMode(false);
    EXPECT_FALSE(window->gearButton()->isVisible());

    EXPECT_FALSE(window->moreButton()->isVisible());
    addNotes(1);
    ASSERT_NE(app->noteSession()->selectedNote(), nullptr);
    EXPECT_TRUE(window->moreButton()->isVisible());
    // The pressed signal is emitted directly; a click on the button must open the note context
    // menu the same way.
    emit window->moreButton()->pressed();
    QMenu* menu = window->findChild<QMenu*>("noteContextMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(actionTexts(menu).contains("Delete"));
    menu->close();
    // Deleting through the command registry clears the selection, which must also hide the more
    // button.
    app->appMenus().commands()->action("deleteMenuItem")->trigger();
    EXPECT_EQ(app->noteSession()->selectedNote(), nullptr);
    EXPECT_FALSE(window->moreButton()->isVisible());
}

TEST_F(WindowModesTest, RefusedMenuBarModeIsSetBackAndAnnounced)
{
    // Stored from a desktop that had a tray, started on one without.
    trayAvailable = false;
    defaults->set("Menu Bar Mode", true);
    QStringList announced;
    // Records every value announced for "Menu Bar Mode". Expecting exactly {"false"} shows the
    // refused setting is written back and announced once at start.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QVRUserDefaultsDidChangeNotification, nullptr, [&](const platform::Notification& notification) {
            if (notification.userInfo.value(QVRUserDefaultsKey) == "Menu Bar Mode")
                announced << notification.userInfo.value(QVRUserDefaultsValue).toString();
        });
    restart();
    EXPECT_FALSE(defaults->boolValue("Menu Bar Mode"));
    EXPECT_FALSE(app->window()->menuBarMode());
    EXPECT_TRUE(app->window()->isVisible());
    ASSERT_NE(noTrayAlert(), nullptr);
    EXPECT_TRUE(noTrayAlert()->informativeText().contains("no system tray"));
    EXPECT_EQ(announced, QStringList{"false"});

    // A settings pane asking again hears the refusal again.
    QVRUtilities::setBool(*defaults, true, "Menu Bar Mode", true);
    EXPECT_FALSE(defaults->boolValue("Menu Bar Mode"));
    EXPECT_EQ(app->windowModes().statusItem(), nullptr);
}

TEST_F(WindowModesTest, TrayMenuIsRebuiltEachTimeItOpens)
{
    app->windowModes().setMenuBarMode(true);
    QMenu* menu = app->windowModes().trayMenu();
    QMenu dockMenu;
    app->windowModes().populateDockMenu(&dockMenu);
    const QStringList dock = actionTexts(&dockMenu);
    ASSERT_FALSE(dock.isEmpty());

    // aboutToShow is emitted twice. The menu still holds one copy of each entry, so a rebuild
    // replaces the entries rather than adding to them.
    emit menu->aboutToShow();
    emit menu->aboutToShow();
    EXPECT_EQ(actionTexts(menu), dock + QStringList({"-", "Hide Quillary", "Quit Quillary"}));

    // "Hide Quillary" closes the window; the menu then offers to show it.
    menu->actions().at(dock.size() + 1)->trigger();
    // In menu-bar mode the window fades, so the animation is finished before its visibility is
    // checked.
    app->window()->finishAnimations();
    EXPECT_FALSE(app->window()->isVisible());
    emit menu->aboutToShow();
    EXPECT_EQ(actionTexts(menu).mid(dock.size()), (QStringList{"-", "Show Quillary", "Quit Quillary"}));
    menu->actions().at(dock.size() + 1)->trigger();
    app->window()->finishAnimations();
    EXPECT_TRUE(app->window()->isVisible());

    // The last entry is Quit. Triggering it must emit quitRequested on the delegate.
    bool quit = false;
    QObject::connect(app.get(), &QuillaryAppDelegate::quitRequested, [&] { quit = true; });
    menu->actions().last()->trigger();
    EXPECT_TRUE(quit);
}

TEST_F(WindowModesTest, OpenDuringFadeOutKeepsTheWindowOpen)
{
    app->windowModes().setMenuBarMode(true);
    NoteWindow* window = app->window();
    // In menu-bar mode, closing fades the window out, so it is still visible right after the call.
    window->closeWithAnimation();
    ASSERT_TRUE(window->isVisible()); // fading out
    // Opening during the fade-out must win: the window ends visible at full opacity.
    window->openWithAnimation();
    window->finishAnimations();
    EXPECT_TRUE(window->isVisible());
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);

    // Undisturbed, the fade-out ends closed and whole for the next opening.
    window->closeWithAnimation();
    window->finishAnimations();
    EXPECT_FALSE(window->isVisible());
    // A completed fade-out leaves opacity back at 1.0, so the next opening does not start
    // transparent.
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
}

TEST_F(WindowModesTest, DockModeClosesAtOnce)
{
    // Dock mode has no fade: the window is hidden as soon as the call returns.
    app->window()->closeWithAnimation();
    EXPECT_FALSE(app->window()->isVisible());
}

TEST_F(WindowModesTest, TrayClickRightAfterAutoHideLeavesTheWindowClosed)
{
    // With "Hide Automatically", losing activation closes the window. A tray click 0.1 s later,
    // which is what took the activation, must not reopen it.
    defaults->set("Hide Automatically", true);
    app->windowModes().setMenuBarMode(true);
    NoteWindow* window = app->window();
    // Another window takes the activation, as the tray click does.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The delegate's resign hook is called directly, after another window has really taken the
    // activation.
    app->applicationDidResignActive();
    advance(0.1);
    app->windowModes().statusBarButtonAction();
    window->finishAnimations();
    EXPECT_FALSE(window->isVisible());

    // A later click opens it again, beside the tray icon.
    advance(1.0);
    app->windowModes().statusBarButtonAction();
    window->finishAnimations();
    EXPECT_TRUE(window->isVisible());
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
}

TEST_F(WindowModesTest, OverlappingSlidesEndOnTheLastRequestedPane)
{
    struct Row
    {
        const char* name;
        bool startWithEditor;
        // first starts a slide; second is requested while that slide is still running. editorAtEnd
        // is the pane the second request asks for.
        std::function<void(QuillaryAppDelegate&)> first, second;
        bool editorAtEnd;
    };
    const auto open = [](QuillaryAppDelegate& app) {
        app.paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::Animated);
    };
    const auto leave = [](QuillaryAppDelegate& app) {
        app.paneLayout().hideDetails(PaneLayout::SaveNote::Yes, PaneLayout::Sync::No);
        // Leaving slides on the next turn of the event loop.
        QCoreApplication::processEvents();
    };
    const Row rows[] = {
        {"open, then back to the list", false, open, leave, false},
        {"back to the list, then open", true, leave, open, true},
    };
    // Two notes give the editor a note to open.
    addNotes(2);
    for (const Row& row : rows) {
        // Each row resizes to one pane again and starts from a settled layout on the row's
        // starting pane.
        makeNarrow();
        if (row.startWithEditor)
            app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
        else
            leave(*app), app->paneLayout().finishPaneAnimation();
        ASSERT_EQ(editorShowing(), row.startWithEditor) << row.name;
        row.first(*app);
        // The checks after the first request prove the second one arrives while panes are still
        // sliding.
        EXPECT_TRUE(app->paneLayout().animatingPanes()) << row.name;
        EXPECT_TRUE(app->window()->sliding()) << row.name;
        row.second(*app);
        app->paneLayout().finishPaneAnimation();
        EXPECT_FALSE(app->paneLayout().animatingPanes()) << row.name;
        EXPECT_FALSE(app->window()->sliding()) << row.name;
        EXPECT_EQ(editorShowing(), row.editorAtEnd) << row.name;
        EXPECT_EQ(listShowing(), !row.editorAtEnd) << row.name;
        // The stored "noteIsOpen" flag must agree with the pane that ended up showing.
        EXPECT_EQ(defaults->boolValue("noteIsOpen"), row.editorAtEnd) << row.name;
        // Whole panes, in place.
        EXPECT_DOUBLE_EQ(platform::animation::widgetAlpha(app->window()->textView()), 1.0) << row.name;
        // After the overlap the editor must be fully opaque and sit in its one-pane rect for
        // 380x500.
        EXPECT_EQ(app->window()->textView()->geometry(), NoteWindow::detailPaneRect(QSize(380, 500), false));
    }
}

TEST_F(WindowModesTest, HidingAndShowingTheListWhileSlidingEndsInTheLastLayout)
{
    addNotes(1);
    app->window()->resize(900, 500);
    app->paneLayout().finishPaneAnimation();
    // At 900 wide the layout has two panes. Showing the list again while its hiding slide runs
    // must end in the two-pane layout with the list whole and in place.
    app->paneLayout().hideListView();
    EXPECT_TRUE(app->paneLayout().animatingPanes());
    app->paneLayout().showListView();
    app->paneLayout().finishPaneAnimation();
    EXPECT_TRUE(app->paneLayout().twoPane());
    EXPECT_TRUE(listShowing());
    EXPECT_TRUE(editorShowing());
    EXPECT_EQ(app->window()->sidebarView()->geometry(), NoteWindow::listPaneRect(QSize(900, 500), true));
    EXPECT_DOUBLE_EQ(platform::animation::widgetAlpha(app->window()->sidebarView()), 1.0);

    // Hiding it undisturbed leaves one pane, with the editor taking the one-pane detail rect.
    app->paneLayout().hideListView();
    app->paneLayout().finishPaneAnimation();
    EXPECT_FALSE(app->paneLayout().twoPane());
    EXPECT_FALSE(listShowing());
    EXPECT_EQ(app->window()->textView()->geometry(), NoteWindow::detailPaneRect(QSize(900, 500), false));
}

TEST(ZoomFrame, GrowsToTheIdealSizeButStaysOnTheScreen)
{
    // A 1280x800 screen. For example, "near the bottom": 600 + 500 = 1100 passes 800, so y becomes
    // 800 - 500 = 300. "Near the right edge": 1000 + 570 = 1570 passes 1280, so x becomes 1280 -
    // 570 = 710.
    const QRect screen(0, 0, 1280, 800);
    struct Row
    {
        const char* name;
        QRect frame;
        QSize ideal;
        QRect zoomed;
    };
    // The rows also show the frame never shrinks below its current size ("already larger"). A
    // height or width larger than the screen is cut to the screen's size, with the origin moved to
    // 0 when needed.
    const Row rows[] = {
        {"grows, top-left kept", {100, 50, 400, 300}, {570, 500}, {100, 50, 570, 500}},
        {"already larger: unchanged", {100, 50, 700, 600}, {570, 500}, {100, 50, 700, 600}},
        {"200 notes: no taller than the screen", {100, 50, 400, 300}, {570, 8069}, {100, 0, 570, 800}},
        {"near the bottom: moved up to fit", {100, 600, 400, 100}, {570, 500}, {100, 300, 570, 500}},
        {"near the right edge: moved left", {1000, 50, 400, 300}, {570, 300}, {710, 50, 570, 300}},
        {"wider than the screen", {0, 0, 400, 300}, {2000, 300}, {0, 0, 1280, 300}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NoteWindow::standardFrame(row.frame, row.ideal, screen), row.zoomed) << row.name;
}

TEST_F(WindowModesTest, ZoomWithManyNotesStaysWithinTheAvailableScreen)
{
    // With no notes the ideal size is 270 x 323. With 201 notes it is 570 x (201 * 40 + 13 + 56) =
    // 570 x 8109, far taller than any screen.
    EXPECT_EQ(app->paneLayout().idealSizeForZoom(), QSize(270, 267 + 56));
    addNotes(201);
    EXPECT_EQ(app->paneLayout().idealSizeForZoom(), QSize(570, 201 * 40 + 13 + 56));
    NoteWindow* window = app->window();
    window->setGeometry(40, 40, 400, 300);
    // Zoom must clamp that height, so the whole frame, title bar included, fits the available area
    // and is still taller than the 300 it started at.
    window->zoom();
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry())) << window->frameGeometry().height();
    EXPECT_GT(window->height(), 300);
}

TEST_F(WindowModesTest, TitleBandDoubleClickZoomsOrMinimizes)
{
    struct Row
    {
        const char* name;
        QVariant miniaturize;
        int y;
        bool minimized, zoomed;
    };
    // An absent "AppleMiniaturizeOnDoubleClick" setting means zoom. A double-click at y 30 falls
    // below the title band and must do nothing.
    const Row rows[] = {
        {"setting absent: zoom", QVariant(), 10, false, true},
        {"setting on: minimize", true, 10, true, false},
        {"below the band: nothing", QVariant(), 30, false, false},
    };
    addNotes(3);
    NoteWindow* window = app->window();
    for (const Row& row : rows) {
        defaults->set("AppleMiniaturizeOnDoubleClick", row.miniaturize);
        // showNormal undoes the previous row's minimize, and the geometry reset to 300 wide means
        // a width of 570 can only come from a zoom.
        window->showNormal();
        window->setGeometry(40, 40, 300, 300);
        QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(280, row.y));
        EXPECT_EQ(window->isMinimized(), row.minimized) << row.name;
        // 570 is the zoom width once notes exist, as idealSizeForZoom shows in the test above.
        EXPECT_EQ(window->width() == 570, row.zoomed) << row.name;
    }
}

TEST_F(WindowModesTest, HorizontalSwipesHideAndShowTheList)
{
    addNotes(1);
    app->window()->resize(900, 500);
    app->paneLayout().finishPaneAnimation();
    QWidget* viewport = app->window()->textView()->viewport();
    // One swipe sends begin, two updates and end, all with a horizontal pixel delta dx except the
    // end, which carries none. The angle delta is the pixel delta divided by 8. Time advances
    // between events, and the pane slide is finished at the end.
    const auto swipe = [&](int dx) {
        for (Qt::ScrollPhase phase : {Qt::ScrollBegin, Qt::ScrollUpdate, Qt::ScrollUpdate, Qt::ScrollEnd}) {
            const QPoint pixels(phase == Qt::ScrollEnd ? 0 : dx, 0);
            QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), pixels, pixels / 8,
                              Qt::NoButton, Qt::NoModifier, phase, false);
            QApplication::sendEvent(viewport, &event);
            advance(0.01);
        }
        app->paneLayout().finishPaneAnimation();
    };
    // A leftward swipe (negative dx) over the editor hides the list; a rightward one brings two
    // panes back.
    swipe(-200);
    EXPECT_FALSE(app->paneLayout().twoPane());
    EXPECT_FALSE(listShowing());
    swipe(200);
    EXPECT_TRUE(app->paneLayout().twoPane());
    EXPECT_TRUE(listShowing());
}

TEST(TrayPlacement, WindowOpensBesideTheIconWithinTheScreen)
{
    // A 400x300 window on a 1280x800 screen. x is the icon's QRect::center() minus 200: the
    // 600..621 icon has centre 610, giving 410. y is 4 px below the icon (0 + 22 + 4 = 26), or 4
    // px above it on a bottom panel (778 - 4 - 300 = 474).
    const QRect screen(0, 0, 1280, 800);
    const QSize size(400, 300);
    struct Row
    {
        const char* name;
        QRect icon;
        QPoint origin;
    };
    const Row rows[] = {
        {"top panel: under the icon", {600, 0, 22, 22}, {410, 26}},
        {"bottom panel: above the icon", {600, 778, 22, 22}, {410, 474}},
        {"icon at the right edge: kept on screen", {1270, 0, 10, 22}, {880, 26}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NoteWindow::originNearStatusItem(row.icon, size, screen), row.origin) << row.name;
}

TEST_F(WindowModesTest, DividersShowOnlyWhileContentIsScrolledUnderThem)
{
    QStringList lines;
    // Two hundred lines make the editor scroll well beyond 100, which the assertion below
    // requires.
    for (int i = 0; i < 200; ++i)
        lines << QString("line %1").arg(i);
    Note* note = app->noteSession()->saveItem(item("AAAAAAAA-0000-0000-0000-000000000001", lines.join('\n')),
                                              NoteSession::Sync::No);
    makeNarrow();
    app->noteSession()->selectNote(note);
    // Focus::Kept opens the note in one-pane mode without the focus step that Focus::Editor asks
    // for.
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Kept, PaneLayout::Slide::AtOnce);
    QScrollBar* bar = app->window()->textView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    struct Row
    {
        const char* name;
        int position;
        bool topShown, bottomShown;
    };
    // Position 0 and position 9 both count as unscrolled, so the top divider stays hidden. At the
    // maximum, nothing is left below, so the bottom divider hides. The search divider stays hidden
    // in every row.
    const Row rows[] = {
        {"at the top", 0, false, true},
        {"within the inset", 9, false, true},
        {"scrolled", 100, true, true},
        {"at the end", bar->maximum(), true, false},
    };
    for (const Row& row : rows) {
        bar->setValue(row.position);
        // Not animated, the alphas change at once, so they can be compared straight away.
        app->paneLayout().updateDividersAnimated(false);
        EXPECT_EQ(app->window()->dividerTopView()->alpha(), row.topShown ? 1.0 : 0.0) << row.name;
        EXPECT_EQ(app->window()->dividerView()->alpha(), row.bottomShown ? 1.0 : 0.0) << row.name;
        EXPECT_EQ(app->window()->searchDividerView()->alpha(), 0.0) << row.name;
    }

    // Animated, the line fades to its target.
    bar->setValue(0);
    // Animated, the change takes time, so QTRY_COMPARE polls until the fade reaches 0.
    app->paneLayout().updateDividersAnimated(true);
    QTRY_COMPARE(app->window()->dividerTopView()->alpha(), 0.0);

    // Keys scroll the editor too, and Ctrl+End shows the very end.
    app->window()->textView()->setFocus();
    // Ctrl+End must emit scrolled, reach the text's end and update both dividers the same way the
    // scroll bar does. Ctrl+Home must reverse them.
    QSignalSpy scrolled(app->window()->textView(), &QVRLinkTextView::scrolled);
    QTest::keyClick(app->window()->textView(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_GT(scrolled.count(), 0);
    EXPECT_TRUE(app->window()->textView()->showsTextEnd());
    QTRY_COMPARE(app->window()->dividerView()->alpha(), 0.0);
    QTRY_COMPARE(app->window()->dividerTopView()->alpha(), 1.0);
    QTest::keyClick(app->window()->textView(), Qt::Key_Home, Qt::ControlModifier);
    QTRY_COMPARE(app->window()->dividerView()->alpha(), 1.0);
    QTRY_COMPARE(app->window()->dividerTopView()->alpha(), 0.0);
}

// Leaving the editor saves the typing, which moves its note to the top of
// the list between the button going down and the row being picked.
class RowClickTest : public WindowModesTest
{
protected:
    // Three notes saved 10 s apart list newest first: note 3, note 2, note 1. Note 1 is selected
    // and typed in. A press on the top row (note 3) then leaves the editor, which saves note 1 and
    // moves it to the top before the row is picked.
    void clickTopRowWhileTyping(Qt::MouseButton button)
    {
        QList<Note*> notes;
        for (int i = 0; i < 3; ++i) {
            // The time step gives each save a distinct time, so the list order is fixed.
            advance(10);
            notes << app->noteSession()->saveItem(
                item(QString("AAAAAAAA-0000-0000-0000-00000000000%1").arg(i + 1),
                     QString("note %1").arg(i + 1)),
                NoteSession::Sync::No);
        }
        ASSERT_EQ(rows(), (QStringList{"note 3", "note 2", "note 1"}));
        app->noteSession()->selectNote(notes[0]);
        app->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
        typeInEditor("typed ");
        ASSERT_TRUE(app->window()->textView()->hasFocus());
        // Another step makes the save triggered by the click newer than every earlier note.
        advance(10);

        QListView* list = app->window()->tableView();
        // The target is computed before the press, while row 0 still holds note 3.
        const QRect target = list->visualRect(app->noteList().listModel()->index(0));
        const QPoint inWindow = list->viewport()->mapTo(app->window(), target.center());
        // The press and release go to the window handle, so the window's own hit-testing finds the
        // list.
        QTest::mousePress(app->window()->windowHandle(), button, {}, inWindow);
        QTest::mouseRelease(app->window()->windowHandle(), button, {}, inWindow);

        EXPECT_EQ(rows(), (QStringList{"typed note 1", "note 3", "note 2"}));
        // The row under the pointer at the press must win over whatever row 0 holds after the
        // save.
        EXPECT_EQ(selectedUuid(), notes[2]->uuid()) << "the row under the pointer was note 3";
    }
};

TEST_F(RowClickTest, LeftClickOnAnotherRowWhileTypingPicksTheRowUnderThePointer)
{
    clickTopRowWhileTyping(Qt::LeftButton);
}

TEST_F(RowClickTest, RightClickOnAnotherRowWhileTypingPicksTheRowUnderThePointer)
{
    clickTopRowWhileTyping(Qt::RightButton);
}

TEST_F(WindowModesTest, CommandKeysWorkInMenuBarModeWithoutAMenuBar)
{
    addNotes(1);
    app->windowModes().setMenuBarMode(true);
    ASSERT_FALSE(app->window()->menuBar()->isVisible());
    app->window()->show();
    app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    Note* note = app->noteSession()->selectedNote();
    ASSERT_NE(note, nullptr);

    // Keys of commands with a condition, and of one without.
    app->window()->tableView()->setFocus();
    // Ctrl+Backspace must archive the note, Ctrl+Z undo that, and Ctrl+F show search, all while
    // the menu bar is hidden.
    QTest::keyClick(app->window()->tableView(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(note->archived().toBool()) << "Delete";
    QTest::keyClick(app->window()->tableView(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(note->archived().toBool()) << "Undo";
    ASSERT_FALSE(app->searchController().searchShowing());
    QTest::keyClick(app->window()->tableView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(app->searchController().searchShowing()) << "Find";
}

// A second tray click while the window fades out (two quick clicks) used to
// find the window still active and leave it to close.
TEST_F(WindowModesTest, TrayClickWhileFadingOutOpensTheWindowAgain)
{
    app->windowModes().setMenuBarMode(true);
    NoteWindow* window = app->window();
    activate(window);
    // The window is open and active, so this click starts the fade-out; the window stays visible
    // while fading.
    app->windowModes().statusBarButtonAction();
    ASSERT_TRUE(window->isVisible()) << "fading out";
    // The icon's menu offers to show it, as a click would.
    QMenu* menu = app->windowModes().trayMenu();
    // While fading out, the tray menu already offers Show Quillary, matching what a second click
    // does.
    emit menu->aboutToShow();
    EXPECT_TRUE(actionTexts(menu).contains("Show Quillary"));
    app->windowModes().statusBarButtonAction();
    window->finishAnimations();
    EXPECT_TRUE(window->isVisible());
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);

    // Once it is open and active, the next click closes it.
    activate(window);
    app->windowModes().statusBarButtonAction();
    window->finishAnimations();
    EXPECT_FALSE(window->isVisible());
}

// Escape in the list used to do nothing in menu-bar mode.
TEST_F(WindowModesTest, EscapeInTheListClosesTheWindowInMenuBarModeOnly)
{
    addNotes(2);
    // The same keys run in Dock mode and then in menu-bar mode. Escape closes the window only in
    // menu-bar mode and keeps the selection in both.
    for (const bool menuBar : {false, true}) {
        app->windowModes().setMenuBarMode(menuBar);
        NoteWindow* window = app->window();
        activate(window);
        app->window()->tableView()->setFocus();
        QTest::keyClick(app->window()->tableView(), Qt::Key_Escape);
        window->finishAnimations();
        EXPECT_EQ(window->isVisible(), !menuBar) << (menuBar ? "menu bar" : "Dock");
        EXPECT_NE(app->noteSession()->selectedNote(), nullptr) << (menuBar ? "menu bar" : "Dock");
    }
}

// A right-click on the empty part of the list, below its last row, used to
// clear the selection.
TEST_F(WindowModesTest, RightClickBelowTheLastRowKeepsTheSelection)
{
    addNotes(3);
    NoteWindow* window = app->window();
    activate(window);
    QListView* list = app->window()->tableView();
    // Clicks are mapped from the list viewport into window coordinates and sent to the window
    // handle, then events are processed.
    const auto click = [&](Qt::MouseButton button, const QPoint& position) {
        const QPoint inWindow = list->viewport()->mapTo(window, position);
        QTest::mousePress(window->windowHandle(), button, {}, inWindow);
        QTest::mouseRelease(window->windowHandle(), button, {}, inWindow);
        QCoreApplication::processEvents();
    };
    // A left click on row 1 selects it first, so the right click can be shown not to change the
    // selection.
    click(Qt::LeftButton, list->visualRect(app->noteList().listModel()->index(1)).center());
    Note* selected = app->noteSession()->selectedNote();
    ASSERT_EQ(selected, app->noteList().listModel()->noteAt(1));
    const QRect last = list->visualRect(app->noteList().listModel()->index(2));
    // 30 px below the last row: the assertions make sure the point is still inside the viewport
    // and hits no row.
    const QPoint below(last.center().x(), last.bottom() + 30);
    ASSERT_LT(below.y(), list->viewport()->height());
    ASSERT_FALSE(list->indexAt(below).isValid());
    click(Qt::RightButton, below);
    EXPECT_EQ(app->noteSession()->selectedNote(), selected);
    EXPECT_EQ(list->selectionModel()->selectedRows().value(0).row(), 1);
    // Besides keeping the selection, a right click off the rows must open no note context menu.
    EXPECT_EQ(window->findChild<QMenu*>("noteContextMenu"), nullptr) << "no menu off the rows";
}

// The View menu had no full-screen command, and menu-bar mode was entered
// with the window still in full screen.
TEST_F(WindowModesTest, FullScreenIsDockModesAndLeftForMenuBarMode)
{
    NoteWindow* window = app->window();
    // Full screen however entered (by the window manager's own key too) is
    // left before the mode changes.
    window->setWindowState(Qt::WindowFullScreen);
    app->windowModes().setMenuBarMode(true);
    EXPECT_FALSE(window->isFullScreen());
    app->windowModes().setMenuBarMode(false);

    QAction* command = app->appMenus().commands()->action("toggleFullScreenMenuItem");
    ASSERT_NE(command, nullptr);
    QMenu* view = window->findChild<QMenu*>("viewMenu");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->actions().contains(command));
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::Key_F11));
    // The validator refreshes the command's text and enabled state. The text flips between "Enter
    // Full Screen" and "Exit Full Screen" with the window's state.
    app->appMenus().menuValidator()->menuNeedsUpdate(view);
    EXPECT_EQ(command->text(), "Enter Full Screen");
    EXPECT_TRUE(command->isEnabled());

    command->trigger();
    EXPECT_TRUE(window->isFullScreen());
    app->appMenus().menuValidator()->menuNeedsUpdate(view);
    EXPECT_EQ(command->text(), "Exit Full Screen");
    command->trigger();
    EXPECT_FALSE(window->isFullScreen());

    command->trigger();
    ASSERT_TRUE(window->isFullScreen());
    app->windowModes().setMenuBarMode(true);
    EXPECT_FALSE(window->isFullScreen()) << "left before the mode changes";
    // No full screen in menu-bar mode, neither from the menu nor by its key.
    app->appMenus().menuValidator()->menuNeedsUpdate(view);
    // In menu-bar mode the command is hidden, and triggering it does not enter full screen.
    EXPECT_FALSE(command->isVisible());
    command->trigger();
    EXPECT_FALSE(window->isFullScreen());

    app->windowModes().setMenuBarMode(false);
    app->appMenus().menuValidator()->menuNeedsUpdate(view);
    EXPECT_TRUE(command->isVisible());
    // Back in Dock mode the command shows again, and the window's maximum width is
    // NoteWindow::MaximumWidth.
    EXPECT_EQ(window->maximumWidth(), NoteWindow::MaximumWidth);
}

// Ctrl+Q (and the other keys of the application's own commands) used to do
// nothing while the About or the Preferences window was the active one.
TEST_F(WindowModesTest, QuitKeyWorksFromEveryWindowOfOurs)
{
    struct Row
    {
        const char* name;
        std::function<QWidget*()> open;
    };
    // Each row opens one of the app's windows and returns it. For the About window, the controller
    // itself is the widget.
    const Row rows[] = {
        {"main window", [this]() -> QWidget* { return app->window(); }},
        {"about window",
         [this]() -> QWidget* {
             app->showAbout();
             return app->aboutWindowController();
         }},
        {"preferences window",
         [this]() -> QWidget* {
             app->showPreferences();
             return app->preferencesWindowController()->window();
         }},
    };
    for (const Row& row : rows) {
        QWidget* window = row.open();
        ASSERT_NE(window, nullptr) << row.name;
        activate(window);
        // A fresh spy for each row, so the count belongs to that window's Ctrl+Q alone.
        QSignalSpy quit(app.get(), &QuillaryAppDelegate::quitRequested);
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quit.count(), 1) << row.name;
    }
}

// The relative dates of the list and the status line used to stay as they
// were first drawn.
TEST_F(WindowModesTest, RelativeDatesAreRedrawnEveryMinuteAndWhenTheWindowReopens)
{
    addNotes(1);
    NoteWindow* window = app->window();
    activate(window);
    // A repeating 60000 ms timer named "listRefreshTimer" must run while the window is open.
    auto* timer = app->findChild<QTimer*>("listRefreshTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_FALSE(timer->isSingleShot());
    // A QTimerEvent carrying the timer's id makes the QTimer emit timeout at once, instead of
    // waiting a real minute.
    const auto fire = [timer] {
        QTimerEvent tick(timer->timerId());
        QCoreApplication::sendEvent(timer, &tick);
    };
    QSignalSpy redrawn(app->noteList().listModel(), &QAbstractItemModel::dataChanged);
    const QString fresh = app->noteList().currentStatus();
    // The status must contain this character; the message ties it to the date being shown, which
    // is what lets a time jump change the status.
    ASSERT_TRUE(fresh.contains(QChar(0x2022))) << fresh.toStdString() << ": the status shows the date";

    advance(3 * 3600);
    fire();
    ASSERT_EQ(redrawn.count(), 1);
    // dataChanged's third argument is the list of roles. The refresh must name DateTextRole, so
    // views redraw the dates.
    EXPECT_TRUE(redrawn.first().at(2).value<QList<int>>().contains(NoteListModel::DateTextRole));
    EXPECT_NE(app->noteList().currentStatus(), fresh);

    // Giving the activation away keeps the timer; closing stops it.
    QWidget other;
    // Another window taking the activation keeps the timer running. Closing the window stops it.
    activate(&other);
    EXPECT_TRUE(timer->isActive());
    window->closeWithAnimation();
    ASSERT_FALSE(window->isVisible());
    EXPECT_FALSE(timer->isActive());

    // Back after a day: redrawn at once, and every minute again.
    advance(24 * 3600);
    const QString closed = app->noteList().currentStatus();
    redrawn.clear();
    // Reopening must redraw at once, after the 24 h jump, and restart the minute timer.
    window->openWithAnimation();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_GE(redrawn.count(), 1);
    EXPECT_NE(app->noteList().currentStatus(), closed);
    EXPECT_TRUE(timer->isActive());
}
