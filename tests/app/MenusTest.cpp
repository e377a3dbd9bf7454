// The menus: enabling as each menu opens, commands that check again when
// their key fires, the recent-notes menu, and the gear, list and editor
// context menus.
#include "AppTestSupport.h"

#include "app/commands/AppMenus.h"
#include "app/commands/MenuValidator.h"
#include "app/list/NoteList.h"
#include "app/search/SearchController.h"
#include "app/session/NoteSession.h"
#include "app/window/PaneLayout.h"
#include "app/window/WindowModes.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UndoManager.h"
#include "store/QVRUtilities.h"
#include "tests/support/Wait.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <functional>
#include <memory>

using apptest::AppTest;

namespace {

// Fixed note ids shared by the tests below.
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString B = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString C = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");
// U+2026, the single character that ends a cut title in the recent-notes menu.
const QChar Ellipsis(0x2026);

// Pads n with zeros to 12 digits, so 7 gives "BBBBBBBB-0000-0000-0000-000000000007". Each test
// gets as many distinct ids as it needs.
QString uuidNumber(int n)
{
    return QStringLiteral("BBBBBBBB-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

class MenusTest : public AppTest
{
protected:
    // findChild returns null when no child has that object name; whileOpen asserts on that before
    // using the menu.
    QMenu* menu(const char* name) const
    {
        return app->window()->findChild<QMenu*>(QString::fromLatin1(name));
    }
    QAction* action(const char* name) const
    {
        return app->window()->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Opens the menu as a user would, runs `check` while it is open, closes it.
    void whileOpen(QMenu* shown, const std::function<void()>& check = {})
    {
        ASSERT_NE(shown, nullptr);
        shown->popup(QPoint(0, 0));
        // An ASSERT here returns from this helper only; the calling test carries on but is marked
        // failed.
        ASSERT_TRUE(shown->isVisible());
        if (check)
            check();
        shown->hide();
    }

    void addNote(const QString& uuid, const QString& text, double date)
    {
        app->noteSession()->saveItem({{"uuid", uuid}, {"text", text}, {"date", date}}, NoteSession::Sync::No);
    }

    // Selects the note, then shows the detail pane with the editor focused and no slide, so the
    // editor holds that note at once.
    void openNote(const QString& uuid)
    {
        app->noteSession()->selectNote(app->noteSession()->noteWithId(uuid));
        app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    }

    // The recent-notes items: those before the separator.
    QList<QAction*> dockNotes(QMenu& dock) const
    {
        // Collects items up to the first separator. Only actions carrying data are kept, and those
        // carry the note's uuid, so New Note never counts.
        QList<QAction*> notes;
        for (QAction* item : dock.actions()) {
            if (item->isSeparator())
                break;
            if (item->data().isValid())
                notes << item;
        }
        return notes;
    }

    // Deleted notes stay in the session marked archived, which is what this reads. It dereferences
    // the lookup, so the uuid must exist.
    bool archived(const QString& uuid) { return app->noteSession()->noteWithId(uuid)->archived().toBool(); }

    // Waits until the window is active, since key clicks only reach window-context shortcuts while
    // it is.
    void activate()
    {
        app->window()->show();
        app->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    }
};

} // namespace

// made carries over between rows, so each row only adds notes up to its count. Dates are 1000 +
// number, so higher numbers are newer. In the last row the three newest (24, 23, 22) are deleted.
// The menu then lists notes 21 down to 12.
TEST_F(MenusTest, DockMenuHoldsTheFirstTenLiveNotesThenASeparatorAndNewNote)
{
    struct Row
    {
        int notes;
        int archivedNewest;
        int items;
    };
    int made = 0;
    for (const Row row : {Row{0, 0, 0}, Row{9, 0, 9}, Row{10, 0, 10}, Row{25, 0, 10}, Row{25, 3, 10}}) {
        for (; made < row.notes; ++made)
            addNote(uuidNumber(made), QStringLiteral("note %1").arg(made), 1000.0 + made);
        for (int i = 0; i < row.archivedNewest; ++i)
            app->noteSession()->deleteItemWithUUID(uuidNumber(made - 1 - i), NoteSession::Sync::Yes);
        QMenu dock;
        app->windowModes().populateDockMenu(&dock);
        const QList<QAction*> notes = dockNotes(dock);
        ASSERT_EQ(notes.size(), row.items) << row.notes;
        // Newest first, archived notes left out.
        for (int i = 0; i < notes.size(); ++i)
            EXPECT_EQ(notes[i]->text(), QStringLiteral("note %1").arg(made - 1 - row.archivedNewest - i));
        const QList<QAction*> all = dock.actions();
        EXPECT_EQ(all.last()->text(), "New Note");
        EXPECT_EQ(all.last()->shortcut(), QKeySequence::New);
        // With no notes the menu is New Note alone; otherwise notes, one separator, then New Note.
        EXPECT_EQ(all.size(), row.items == 0 ? 1 : row.items + 2) << "one separator only after notes";
        if (row.items > 0) {
            EXPECT_TRUE(all[row.items]->isSeparator());
        }
    }
}

// Titles of up to 40 UTF-16 units show whole. A longer title is cut to 39 units plus the ellipsis,
// so 41 'b's show as 39 and the ellipsis. A cut that would split a surrogate pair or a letter from
// its combining accent drops the whole unit instead. For instance, 38 'd's, the face and 'x' make
// 41 units, so the cut at 39 lands inside the pair.
TEST_F(MenusTest, DockMenuCutsLongTitlesWithoutSplittingACharacter)
{
    struct Row
    {
        QString title;
        QString shown;
    };
    const QString face = QString::fromUtf8("\U0001F600"); // two UTF-16 units
    const Row rows[] = {
        {QString(40, 'a'), QString(40, 'a')},
        {QString(41, 'b'), QString(39, 'b') + Ellipsis},
        {QString(38, 'c') + face, QString(38, 'c') + face},
        // The 39-unit cut falls inside the pair: the whole pair goes.
        {QString(38, 'd') + face + "x", QString(38, 'd') + Ellipsis},
        // ... or between a letter and its accent: both go.
        {QString(38, 'e') + QString::fromUtf8("e\u0301") + "xx", QString(38, 'e') + Ellipsis},
    };
    // Dates fall by one per row, so the menu lists the notes in row order, newest first.
    for (int i = 0; i < int(std::size(rows)); ++i)
        addNote(uuidNumber(i), rows[i].title, 1000.0 - i);
    QMenu dock;
    app->windowModes().populateDockMenu(&dock);
    const QList<QAction*> notes = dockNotes(dock);
    ASSERT_EQ(notes.size(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        // Each item's data is its note's uuid, which is what triggering it uses.
        EXPECT_EQ(notes[i]->data().toString(), uuidNumber(i));
        EXPECT_EQ(notes[i]->text(), rows[i].shown) << rows[i].title.toStdString();
    }
}

// Dates 300, 200 and 100 order the list Alpha, Bravo, Charlie. Typing into Charlie and then
// choosing Bravo saves Charlie first, which moves it to the top. The item still opens Bravo, as it
// goes by its uuid, not by row.
TEST_F(MenusTest, DockItemOpensItsOwnNoteWhenTheSaveBeforeItReordersTheList)
{
    addNote(A, "Alpha", 300);
    addNote(B, "Bravo", 200);
    addNote(C, "Charlie", 100);
    openNote(C);
    typeInEditor("More ");
    QMenu dock;
    app->windowModes().populateDockMenu(&dock);
    const QList<QAction*> notes = dockNotes(dock);
    ASSERT_EQ(notes.size(), 3);
    ASSERT_EQ(notes[1]->text(), "Bravo");

    // Choosing stores the typing first, which moves Charlie to the top.
    notes[1]->trigger();
    EXPECT_EQ(rows().value(0), "More Charlie");
    EXPECT_EQ(selectedUuid(), B);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Bravo");

    // A note deleted since the menu was built is not shown.
    app->noteSession()->deleteItemWithUUID(A, NoteSession::Sync::Yes);
    const QString before = selectedUuid();
    notes[0]->trigger();
    // Triggering the stale item for the deleted note leaves the selection as it was.
    EXPECT_EQ(selectedUuid(), before);
}

// The recent-notes menu lists live notes whatever the search shows, so index 1 is Bravo though
// only Alpha matches. Opening it ends the search, and Bravo's row comes back selected.
TEST_F(MenusTest, DockItemOutsideTheSearchResultsClearsTheSearch)
{
    addNote(A, "Alpha", 300);
    addNote(B, "Bravo", 200);
    app->searchController().startSearchWithText(QStringLiteral("Alpha"));
    ASSERT_EQ(rows(), QStringList({"Alpha"}));
    QMenu dock;
    app->windowModes().populateDockMenu(&dock);
    dockNotes(dock).at(1)->trigger();
    EXPECT_EQ(selectedUuid(), B);
    EXPECT_EQ(rows(), QStringList({"Alpha", "Bravo"})) << "the list shows the opened note's row";
    const QModelIndexList chosen = app->window()->tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].data().toString(), "Bravo");
}

// Rows run in order and share state. Each selects a note, reads Delete and Restore in the open
// File menu, then triggers one command directly. Delete is shown for a live note and Restore for
// an archived one. Triggering the one that does not apply leaves the flag as it was, as in the
// first, second and fourth rows.
TEST_F(MenusTest, DeleteAndRestoreFollowTheSelectedNoteInTheMenuAndWhenTheirKeyFires)
{
    addNote(A, "live", 200);
    addNote(B, "gone", 100);
    app->noteSession()->deleteItemWithUUID(B, NoteSession::Sync::Yes);
    struct Row
    {
        QString select;
        bool deleteShown, deleteEnabled, restoreShown;
        const char* command; // triggered as its key would: the command checks again
        QString uuid;
        bool archivedAfter;
    };
    const Row rows[] = {
        {QString(), true, false, false, "deleteMenuItem", A, false},
        {QString(), true, false, false, "restoreMenuItem", B, true},
        {A, true, true, false, "restoreMenuItem", A, false},
        {B, false, false, true, "deleteMenuItem", B, true},
        {B, false, false, true, "restoreMenuItem", B, false},
        {A, true, true, false, "deleteMenuItem", A, true},
    };
    QAction* deleteItem = action("deleteMenuItem");
    QAction* restoreItem = action("restoreMenuItem");
    for (const Row& row : rows) {
        const std::string name = row.command + (" with " + row.select.toStdString());
        app->noteSession()->selectNote(app->noteSession()->noteWithId(row.select));
        whileOpen(menu("fileMenu"), [&] {
            EXPECT_EQ(deleteItem->isVisible(), row.deleteShown) << name;
            EXPECT_EQ(deleteItem->isEnabled(), row.deleteEnabled) << name;
            EXPECT_EQ(restoreItem->isVisible(), row.restoreShown) << name;
            EXPECT_EQ(restoreItem->isEnabled(), row.restoreShown) << name;
        });
        action(row.command)->trigger();
        EXPECT_EQ(archived(row.uuid), row.archivedAfter) << name;
    }
}

// With no note selected, Delete and Undo show disabled while their menus are open. Once the menus
// close and A is selected, Ctrl+Backspace archives it and Ctrl+Z brings it back, so a menu's
// enabled state does not stay on its keys.
TEST_F(MenusTest, ShortcutsStillWorkAfterTheirMenuShowedThemDisabled)
{
    activate();
    addNote(A, "keep me", 100);
    app->noteSession()->selectNote(nullptr);
    whileOpen(menu("fileMenu"), [&] { EXPECT_FALSE(action("deleteMenuItem")->isEnabled()); });
    whileOpen(menu("editMenu"), [&] { EXPECT_FALSE(action("undoMenuItem")->isEnabled()); });

    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    app->window()->tableView()->setFocus();
    QTest::keyClick(app->window()->tableView(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(archived(A));
    QTest::keyClick(app->window()->tableView(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(archived(A));
}

// For each menu, the typed text is unsaved before the menu opens and stored once it has been
// shown. The selected note's text then equals the editor's.
TEST_F(MenusTest, OpeningAnyMenuStoresTheNoteBeingTyped)
{
    for (const char* name : {"applicationMenu", "fileMenu", "editMenu", "viewMenu", "helpMenu", "gearMenu"}) {
        typeInEditor(QString::fromLatin1(name));
        ASSERT_TRUE(app->noteSession()->noteNeedsSaving());
        whileOpen(menu(name));
        EXPECT_FALSE(app->noteSession()->noteNeedsSaving()) << name;
        ASSERT_NE(app->noteSession()->selectedNote(), nullptr) << name;
        EXPECT_EQ(app->noteSession()->selectedNote()->text(), app->window()->textView()->toPlainText())
            << name;
    }
}

// The item's label follows the current layout and keeps its mnemonic. At 380 pixels it is
// disabled. A trigger then is refused and the sidebar stays wanted. Widening to 1000, above the
// 401 two panes need, brings two panes back with no toggle.
TEST_F(MenusTest, SidebarItemFollowsTheLayoutAndNeedsRoomForTwoPanes)
{
    QAction* sidebar = action("toggleListViewMenuItem");
    whileOpen(menu("viewMenu"), [&] {
        EXPECT_EQ(sidebar->text(), "&Hide Sidebar") << "with its mnemonic";
        EXPECT_TRUE(sidebar->isEnabled());
    });
    sidebar->trigger();
    EXPECT_FALSE(app->paneLayout().twoPane());
    whileOpen(menu("viewMenu"), [&] { EXPECT_EQ(sidebar->text(), "&Show Sidebar"); });
    sidebar->trigger();
    EXPECT_TRUE(app->paneLayout().twoPane());

    app->window()->resize(380, 500);
    app->paneLayout().adjustWindowContent();
    whileOpen(menu("viewMenu"), [&] { EXPECT_FALSE(sidebar->isEnabled()); });
    sidebar->trigger(); // by its key: refused, the wish stays
    app->window()->resize(1000, 600);
    app->paneLayout().adjustWindowContent();
    EXPECT_TRUE(app->paneLayout().twoPane());
}

TEST_F(MenusTest, GearJoinsTheMenuBarOnceAndShowsTheHideSetting)
{
    auto settingsItems = [&] {
        int count = 0;
        for (QAction* item : app->window()->menuBar()->actions())
            count += item->menu() == app->appMenus().gearMenu();
        return count;
    };
    EXPECT_EQ(settingsItems(), 0);
    QAction* hide = action("hideAutoMenuItem");
    for (bool stored : {true, false, true}) {
        // The General pane writes the same setting.
        QVRUtilities::setBool(*defaults, stored, QStringLiteral("Hide Automatically"), true);
        app->appMenus().openGearMenu(app->window()->gearButton());
        EXPECT_EQ(hide->isChecked(), stored);
        app->appMenus().gearMenu()->hide();
    }
    // Opening the gear menu three times adds it to the menu bar exactly once.
    EXPECT_EQ(settingsItems(), 1);
    // It is there for its keys: the bar shows the window's own menus only.
    QStringList titles;
    for (QAction* title : app->window()->menuBar()->actions()) {
        if (title->isVisible())
            titles << title->text().remove(QLatin1Char('&'));
    }
    EXPECT_EQ(titles, QStringList({"Quillary", "File", "Edit", "View", "Help"}));

    QStringList posted;
    // The observer records the key of each settings-changed notification while the item is
    // toggled.
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        QVRUserDefaultsDidChangeNotification, nullptr, [&](const platform::Notification& notification) {
            posted << notification.userInfo.value(QVRUserDefaultsKey).toString();
        });
    hide->trigger(); // from checked
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("Hide Automatically")));
    hide->trigger();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("Hide Automatically")));
    // Each trigger flips the setting and posts one notification naming its key.
    EXPECT_EQ(posted, QStringList({"Hide Automatically", "Hide Automatically"}));
}

// A right click below the last row opens no menu and keeps A selected. A right click on the second
// row stores A's typing, selects and shows B, and opens a menu. That menu's Delete has no shortcut
// and archives B alone.
TEST_F(MenusTest, ListContextMenuStoresTypingThenActsOnTheRowClicked)
{
    addNote(A, "first", 200);
    addNote(B, "second", 100);
    openNote(A);
    typeInEditor("Edited ");

    // Off the rows: no menu, the selection stays.
    QListView* list = app->window()->tableView();
    // Two pixels above the viewport's bottom, below both rows in the list.
    emit list->customContextMenuRequested(QPoint(5, list->viewport()->height() - 2));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(selectedUuid(), A);

    emit list->customContextMenuRequested(list->visualRect(app->noteList().listModel()->index(1)).center());
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(selectedUuid(), B);
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "Edited first");
    EXPECT_EQ(app->window()->textView()->toPlainText(), "second");
    // Delete ends the note's own items; the share items may follow.
    QAction* deleteItem = nullptr;
    for (QAction* item : popup->actions()) {
        if (item->text() == QLatin1String("Delete"))
            deleteItem = item;
    }
    ASSERT_NE(deleteItem, nullptr);
    EXPECT_TRUE(deleteItem->shortcut().isEmpty());
    EXPECT_TRUE(deleteItem->isEnabled());
    deleteItem->trigger();
    // trigger() leaves the popup open, so it is closed here.
    popup->close();
    EXPECT_TRUE(archived(B));
    EXPECT_FALSE(archived(A));
}

// --- Where each command shows ----------------------------------------------------------

namespace {

// A menu as its user reads it: "Title  Keys" per item, "-" per separator and
// "Title >" per submenu.
QStringList readMenu(const QMenu* shown)
{
    // Titles are taken as they stand, with any '&' kept. Keys use QKeySequence::toString's default
    // portable text, such as "Ctrl+N", after two spaces.
    QStringList items;
    for (const QAction* item : shown->actions()) {
        if (item->isSeparator())
            items << QStringLiteral("-");
        else if (item->menu())
            items << item->text() + QStringLiteral(" >");
        else if (item->shortcut().isEmpty())
            items << item->text();
        else
            items << item->text() + QStringLiteral("  ") + item->shortcut().toString();
    }
    return items;
}

} // namespace

// Pins each menu's items, order, separators and keys as readMenu renders them. The bar holds five
// menus; the gear menu has not been opened yet. The note's own menu, made by
// contextualMenuForNote, belongs to the caller and is deleted here. A null note yields no menu.
TEST_F(MenusTest, EveryMenuKeepsItsItemsOrderSeparatorsAndKeys)
{
    addNote(A, "note", 100);
    openNote(A);
    struct Row
    {
        const char* menu;
        QStringList items;
    };
    const Row rows[] = {
        {"applicationMenu", {"About Quillary", "Preferences…  Ctrl+,"}},
        {"fileMenu",
         {"New Note  Ctrl+N", "Open…  Ctrl+O", "-", "Delete  Ctrl+Backspace", "Restore", "-",
          "Export…  Ctrl+E", "Export All…  Ctrl+Shift+E", "Share >", "-", "Page Setup…  Ctrl+Shift+P",
          "Print…  Ctrl+P", "-", "Quit Quillary  Ctrl+Q"}},
        {"editMenu",
         {"Undo  Ctrl+Z", "Redo  Ctrl+Shift+Z", "-", "Find  Ctrl+F", "-", "Calculate  Ctrl+=", "-",
          "Copy  Ctrl+C"}},
        {"viewMenu", {"Hide Sidebar", "-", "Enter Full Screen  F11"}},
        {"helpMenu", {"Quillary Help  Ctrl+?"}},
        {"gearMenu",
         {"Find  Ctrl+F", "-", "Hide Automatically", "Preferences…  Ctrl+,", "-", "About Quillary",
          "Quillary Help  Ctrl+?", "-", "Quit Quillary  Ctrl+Q"}},
    };
    QStringList bar;
    for (QAction* item : app->window()->menuBar()->actions())
        bar << item->menu()->objectName();
    EXPECT_EQ(bar, QStringList({"applicationMenu", "fileMenu", "editMenu", "viewMenu", "helpMenu"}));
    for (const Row& row : rows)
        EXPECT_EQ(readMenu(menu(row.menu)).join(" | ").toStdString(), row.items.join(" | ").toStdString())
            << row.menu;

    // The note's own menu repeats menu-bar commands without their keys.
    apptest::FakeXdgEmail noMail(dir.filePath(QStringLiteral("nomail")), false);
    QMenu* more = app->appMenus().contextualMenuForNote(app->noteSession()->selectedNote(), app->window());
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(readMenu(more).join(" | ").toStdString(), "Copy | Export… | Print… | - | Delete");
    delete more;
    app->noteSession()->deleteItemWithUUID(A, NoteSession::Sync::Yes);
    more = app->appMenus().contextualMenuForNote(app->noteSession()->noteWithId(A), app->window());
    // For an archived note the menu ends with Restore where Delete stood.
    EXPECT_EQ(readMenu(more).last(), "Restore");
    delete more;
    EXPECT_EQ(app->appMenus().contextualMenuForNote(nullptr, app->window()), nullptr);

    QMenu* editor = app->appMenus().editorContextMenu(QPoint(1, 1));
    // The editor's context menu ends with a separator and Calculate with its keys.
    EXPECT_EQ(readMenu(editor).mid(readMenu(editor).size() - 2), QStringList({"-", "Calculate  Ctrl+="}));
    delete editor;
}

// The row's context menu and the More button's menu ended at Delete: a
// note could be e-mailed only from the File menu.
TEST_F(MenusTest, NoteMenuOffersEmailAfterASeparatorWhenXdgEmailExists)
{
    addNote(A, "Mailed note", 100);
    openNote(A);
    struct Row
    {
        bool mailProgram;
        const char* items;
    };
    const Row rows[] = {
        {true, "Copy | Export… | Print… | - | Delete | - | Email | Email as Attachment"},
        {false, "Copy | Export… | Print… | - | Delete"},
    };
    // Each row makes its own fake in its own directory, named with 1 or 0, and the fake lives only
    // for that iteration.
    for (const Row& row : rows) {
        apptest::FakeXdgEmail mail(dir.filePath(QStringLiteral("mail%1").arg(row.mailProgram)),
                                   row.mailProgram);
        std::unique_ptr<QMenu> more(
            app->appMenus().contextualMenuForNote(app->noteSession()->selectedNote(), app->window()));
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(readMenu(more.get()).join(" | ").toStdString(), row.items) << row.mailProgram;
        // While the menu is open, every item other than a separator is enabled.
        whileOpen(more.get(), [&] {
            for (QAction* item : more->actions())
                EXPECT_TRUE(item->isEnabled() || item->isSeparator()) << item->text().toStdString();
        });
        QStringList shareItems;
        // The File menu's Share submenu offers the same e-mail items, and none without a mail
        // program.
        whileOpen(menu("shareMenu"), [&] {
            for (QAction* item : menu("shareMenu")->actions())
                shareItems << item->text();
        });
        EXPECT_EQ(shareItems.join(" | "), row.mailProgram ? "Email | Email as Attachment" : "")
            << row.mailProgram;
        if (!row.mailProgram)
            continue;
        // The item e-mails the selected note.
        more->actions().at(6)->trigger();
        // The call may finish after trigger returns, so this waits up to 10 seconds for a record
        // ending in "--". The record shows the note's text passed as both subject and body.
        ASSERT_TRUE(testsupport::waitFor([&] { return mail.calls().endsWith("--\n"); }, 10000));
        EXPECT_EQ(mail.calls(), "--subject\nMailed note\n--body\nMailed note\n--\n");
    }
}

// Collects every action with a shortcut in window context. Each of them must also be one of the
// window's own actions. Unkeyed items such as the list menu's Delete are not checked.
TEST_F(MenusTest, EveryKeyedCommandBelongsToTheWindowSoItsKeyWorksWithoutTheMenuBar)
{
    // In menu-bar mode the window shows no menu bar; its keys must still
    // reach the commands, which they do only through the window's actions.
    QStringList keyed;
    for (QAction* item : app->window()->findChildren<QAction*>()) {
        if (item->shortcut().isEmpty() || item->shortcutContext() != Qt::WindowShortcut)
            continue;
        keyed << item->objectName();
        EXPECT_TRUE(app->window()->actions().contains(item)) << item->objectName().toStdString();
    }
    // Sorted so the order of findChildren does not matter to the comparison.
    keyed.sort();
    EXPECT_EQ(keyed.join(' ').toStdString(),
              "calculateMenuItem copyMenuItem deleteMenuItem exportAllAction exportMenuItem findMenuItem "
              "helpMenuItem newNoteMenuItem openAction pageSetupAction preferencesAction printMenuItem "
              "quitMenuItem redoMenuItem toggleFullScreenMenuItem undoMenuItem");
}

// Reads each command's enabled state while its menu is open, first with no notes, then with A
// selected. A stays selected for every later row. After each menu closes, the command is enabled
// again so its keys work.
TEST_F(MenusTest, EachCommandIsEnabledByItsOwnConditionAsItsMenuOpens)
{
    struct Row
    {
        const char* command;
        const char* menu;
        bool withoutNotes;
        bool withANote;
    };
    const Row rows[] = {
        {"newNoteMenuItem", "fileMenu", true, true},
        {"openAction", "fileMenu", true, true},
        {"deleteMenuItem", "fileMenu", false, true},
        {"exportMenuItem", "fileMenu", false, true},
        {"exportAllAction", "fileMenu", false, true},
        {"printMenuItem", "fileMenu", false, true},
        {"pageSetupAction", "fileMenu", true, true},
        {"undoMenuItem", "editMenu", false, false},
        {"redoMenuItem", "editMenu", false, false},
        {"calculateMenuItem", "editMenu", false, false},
        {"copyMenuItem", "editMenu", true, true},
        {"toggleListViewMenuItem", "viewMenu", true, true},
        {"preferencesAction", "applicationMenu", true, true},
    };
    for (const bool withNote : {false, true}) {
        if (withNote) {
            addNote(A, "some text", 100);
            app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
        }
        for (const Row& row : rows) {
            whileOpen(menu(row.menu), [&] {
                EXPECT_EQ(action(row.command)->isEnabled(), withNote ? row.withANote : row.withoutNotes)
                    << row.command << (withNote ? " with a note" : " without notes");
            });
            EXPECT_TRUE(action(row.command)->isEnabled())
                << row.command << ": its keys live again once closed";
        }
    }
}

// Plain Delete in the list archives the chosen note as the command does, though the command's own
// key stays Ctrl+Backspace. The newer date puts "deleted by key" first. Undo puts it back at the
// top and the count returns to two.
TEST_F(MenusTest, DeleteKeyInTheListDeletesTheChosenNoteAsTheCommandDoes)
{
    addNote(A, "kept", 1700000000);
    addNote(B, "deleted by key", 1700000100);
    QListView* list = app->window()->tableView();
    list->selectionModel()->setCurrentIndex(
        app->noteList().listModel()->index(rows().indexOf("deleted by key")),
        QItemSelectionModel::ClearAndSelect);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(rows(), QStringList({"kept"}));
    // Only the count is checked, since a date may follow it in the status.
    EXPECT_TRUE(app->noteList().currentStatus().startsWith("1 note"))
        << app->noteList().currentStatus().toStdString();
    EXPECT_EQ(action("deleteMenuItem")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace))
        << "the command keeps its own keys";
    app->undoManager()->undo();
    EXPECT_EQ(rows(), QStringList({"deleted by key", "kept"}));
    EXPECT_TRUE(app->noteList().currentStatus().startsWith("2 notes"))
        << app->noteList().currentStatus().toStdString();
}
