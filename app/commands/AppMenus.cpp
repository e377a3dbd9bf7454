/*
 * Builds the application's commands and places them in the menu bar, the gear menu and the list's
 * and editor's context menus. The constructor creates a CommandRegistry whose MenuValidator saves
 * the open note. declareCommands then registers every action with its condition, handler and
 * update, and buildMenus lays the actions out by identifier. Handlers either act directly through
 * the session, window or undo manager, or emit a signal for another part of the application.
 * Context menus are built on each request, reach the same commands through addEcho, and are
 * deleted when closed. setPanes must keep the pane flags current, because the Sidebar and
 * Calculate commands read them whenever a menu opens.
 */
#include "app/commands/AppMenus.h"
#include "app/commands/CommandRegistry.h"
#include "app/commands/ExportCommands.h"
#include "app/editor/Calculate.h"
#include "app/session/NoteSession.h"
#include "app/window/NoteWindow.h"

#include "store/QVRDataStore.h"

#include "platform/core/UserDefaults.h"
#include "platform/core/Variant.h"
#include "platform/ui/UndoManager.h"
#include "store/Note.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRObjectController.h"
#include "store/QVRUtilities.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextEdit>
#include <QUrl>

namespace {

// False for a null note as well as for one whose text QVRUtilities::hasValue rejects; Export,
// Print and sharing all use it as their gate.
bool noteHasText(const Note* note)
{
    return note && QVRUtilities::hasValue(note->text());
}

// A null note counts as not archived, so Restore stays disabled for no selection and Delete's own
// null check decides.
bool isArchived(const Note* note)
{
    return note && platform::variantBoolValue(note->archived());
}

// A text field with the focus copies its own selection; true when one did.
bool copyFocusedSelection()
{
    // Only the three Qt text widget types are recognised; any other focused widget, or one of
    // these without a selection, falls through to false so the caller copies the whole note.
    QWidget* focus = QApplication::focusWidget();
    if (auto* text = qobject_cast<QTextEdit*>(focus); text && text->textCursor().hasSelection()) {
        text->copy();
        return true;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus); text && text->textCursor().hasSelection()) {
        text->copy();
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focus); line && line->hasSelectedText()) {
        line->copy();
        return true;
    }
    return false;
}

} // namespace

// Menus are built straight away, so the window's menu bar, gear and More buttons, list and text
// view must already exist when this runs.
AppMenus::AppMenus(NoteWindow& window, NoteSession& session, platform::UndoManager& undoManager,
                   platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_window(window), m_session(session), m_undoManager(undoManager), m_defaults(defaults)
{
    buildMenus();
}

AppMenus::~AppMenus() = default;

void AppMenus::setPanes(bool twoPane, bool fitsTwoPane)
{
    m_twoPane = twoPane;
    m_fitsTwoPane = fitsTwoPane;
}

bool AppMenus::detailShowing() const
{
    // Uses the pane state from the last setPanes call, not the window's current layout.
    return m_window.detailShowing(m_twoPane);
}

// Every command of the menus, once. Restore stands in Delete's place and has
// no key of its own: two enabled actions with one key would both stay silent.
void AppMenus::declareCommands()
{
    // Reads the selection each time it runs rather than once at declaration, so one lambda serves
    // both Export and Print.
    auto noteHasTextNow = [this] { return noteHasText(m_session.selectedNote()); };
    m_commands->declare({
        {.id = QStringLiteral("aboutMenuItem"),
         .title = QStringLiteral("About Quillary"),
         .handler = [this] { emit aboutRequested(); }},
        {.id = QStringLiteral("preferencesAction"),
         .title = QStringLiteral("Preferences…"),
         .keys = QKeySequence(Qt::CTRL | Qt::Key_Comma),
         .handler = [this] { emit preferencesRequested(); },
         .everyWindow = true},
        {.id = QStringLiteral("newNoteMenuItem"),
         .title = QStringLiteral("New Note"),
         .keys = QKeySequence::New,
         .handler = [this] { emit newNoteRequested(); },
         .everyWindow = true},
        {.id = QStringLiteral("openAction"),
         .title = QStringLiteral("Open\u2026"),
         .keys = QKeySequence::Open,
         .handler = [this] { emit openRequested(); }},
        {.id = QStringLiteral("deleteMenuItem"),
         .title = QStringLiteral("Delete"),
         .keys = QKeySequence(Qt::CTRL | Qt::Key_Backspace),
         .condition = [this] { return m_session.selectedNote() && !isArchived(m_session.selectedNote()); },
         .handler = [this] { deleteSelectedNote(); },
         .update = [this](QAction* item) { item->setVisible(!isArchived(m_session.selectedNote())); }},
        {.id = QStringLiteral("restoreMenuItem"),
         .title = QStringLiteral("Restore"),
         .condition = [this] { return isArchived(m_session.selectedNote()); },
         .handler = [this] { restoreSelectedNote(); },
         .update = [this](QAction* item) { item->setVisible(isArchived(m_session.selectedNote())); }},
        {.id = QStringLiteral("exportMenuItem"),
         .title = QStringLiteral("Export\u2026"),
         .keys = QKeySequence(Qt::CTRL | Qt::Key_E),
         .condition = noteHasTextNow,
         .handler = [this] { emit exportRequested(); }},
        {.id = QStringLiteral("exportAllAction"),
         .title = QStringLiteral("Export All\u2026"),
         .keys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
         .condition = [this] { return m_session.noteCount() > 0; },
         .handler = [this] { emit exportAllRequested(); }},
        {.id = QStringLiteral("pageSetupAction"),
         .title = QStringLiteral("Page Setup\u2026"),
         .keys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
         .handler = [this] { emit pageSetupRequested(); }},
        {.id = QStringLiteral("printMenuItem"),
         .title = QStringLiteral("Print\u2026"),
         .keys = QKeySequence::Print,
         .condition = noteHasTextNow,
         .handler = [this] { emit printRequested(); }},
        {.id = QStringLiteral("quitMenuItem"),
         .title = QStringLiteral("Quit Quillary"),
         .keys = QKeySequence(Qt::CTRL | Qt::Key_Q),
         .handler = [this] { emit quitRequested(); },
         .everyWindow = true},
        // Undo and Redo are titled after what they would undo.
        {.id = QStringLiteral("undoMenuItem"),
         .title = QStringLiteral("Undo"),
         .keys = QKeySequence::Undo,
         .condition = [this] { return m_undoManager.canUndo(); },
         .handler = [this] { m_undoManager.undo(); },
         .update = [this](QAction* item) { item->setText(m_undoManager.undoMenuItemTitle()); }},
        {.id = QStringLiteral("redoMenuItem"),
         .title = QStringLiteral("Redo"),
         .keys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
         .condition = [this] { return m_undoManager.canRedo(); },
         .handler = [this] { m_undoManager.redo(); },
         .update = [this](QAction* item) { item->setText(m_undoManager.redoMenuItemTitle()); }},
        {.id = QStringLiteral("findMenuItem"),
         .title = QStringLiteral("Find"),
         .keys = QKeySequence::Find,
         .handler = [this] { emit findRequested(); }},
        {.id = QStringLiteral("calculateMenuItem"),
         .title = QStringLiteral("Calculate"),
         .keys = QKeySequence(Qt::CTRL | Qt::Key_Equal),
         .condition =
             [this] { return detailShowing() && Calculate::selectionLooksLikeMath(*m_window.textView()); },
         .handler =
             [this] {
                 // The note is saved before the selection is rewritten; only a successful
                 // calculation marks it as needing another save, so a selection that isn't math
                 // leaves the note clean.
                 m_session.saveCurrentNote();
                 if (detailShowing() && Calculate::calculateSelection(*m_window.textView()))
                     m_session.setNoteNeedsSaving(true);
             }},
        // Copy: a text field's own selection, else the selected note whole.
        {.id = QStringLiteral("copyMenuItem"),
         .title = QStringLiteral("Copy"),
         .keys = QKeySequence::Copy,
         .handler =
             [this] {
                 // Only when no text field copied its own selection does the note-wide copy go out
                 // as a signal.
                 if (!copyFocusedSelection())
                     emit copyRequested();
             }},
        {.id = QStringLiteral("toggleListViewMenuItem"),
         .title = QStringLiteral("Hide Sidebar"),
         .condition = [this] { return m_fitsTwoPane; },
         .handler = [this] { emit sidebarToggleRequested(); },
         .update =
             [this](QAction* item) {
                 // The title follows m_twoPane: with both panes showing the item offers Hide, with
                 // one pane it offers Show.
                 item->setText(QVRLocalizedString(m_twoPane ? QStringLiteral("Hide Sidebar")
                                                            : QStringLiteral("Show Sidebar")));
             }},
        // Dock mode only: the window of menu-bar mode opens from the tray as
        // a menu does, and entering that mode leaves full screen.
        {.id = QStringLiteral("toggleFullScreenMenuItem"),
         .title = QStringLiteral("Enter Full Screen"),
         .keys = QKeySequence(Qt::Key_F11),
         .condition = [this] { return !m_window.menuBarMode(); },
         .handler = [this] { m_window.setFullScreen(!m_window.isFullScreen()); },
         .update =
             [this](QAction* item) {
                 // Visibility is kept in step with the condition, so in menu-bar mode the item is
                 // both hidden and disabled.
                 item->setVisible(!m_window.menuBarMode());
                 item->setText(QVRLocalizedString(m_window.isFullScreen()
                                                      ? QStringLiteral("Exit Full Screen")
                                                      : QStringLiteral("Enter Full Screen")));
             }},
        {.id = QStringLiteral("helpMenuItem"),
         .title = QStringLiteral("Quillary Help"),
         .keys = QKeySequence(Qt::CTRL | Qt::Key_Question),
         .handler = [] { QDesktopServices::openUrl(QUrl(QVRDataStore::supportURL())); },
         .everyWindow = true},
        // The click has flipped the check mark already; the command stores it.
        {.id = QStringLiteral("hideAutoMenuItem"),
         .title = QStringLiteral("Hide Automatically"),
         .handler =
             [this] {
                 // The action is fetched by identifier at run time because it does not exist until
                 // declare has made it from this table.
                 QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::HideAutomatically,
                                      m_commands->action(QStringLiteral("hideAutoMenuItem"))->isChecked(),
                                      true);
             },
         .update =
             [this](QAction* item) {
                 // Each time the menu opens, the check mark is reset from the stored setting, so a
                 // value stored by other code shows up correctly.
                 item->setChecked(QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::HideAutomatically));
             },
         .checkable = true},
    });
    // Sharing needs xdg-email; the Share menu and the note's menu hold one
    // item per way of sharing.
    auto canShare = [this] {
        // The note test runs first, so the executable search only happens when there is text;
        // because the search repeats on every check, an xdg-email installed during the run is
        // picked up.
        return noteHasText(m_session.selectedNote()) &&
               !QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty();
    };
    // A second declare call, because canShare is defined after the first table and both Email
    // commands use it.
    m_commands->declare({
        {.id = QStringLiteral("emailMenuItem"),
         .title = QStringLiteral("Email"),
         .condition = canShare,
         .handler = [this] { emit shareRequested(ExportCommands::EmailService); }},
        {.id = QStringLiteral("emailAttachmentMenuItem"),
         .title = QStringLiteral("Email as Attachment"),
         .condition = canShare,
         .handler = [this] { emit shareRequested(ExportCommands::AttachmentService); }},
    });
    // The submenu's own item is disabled by the same canShare test, and it is registered as
    // "shareMenu" so the File layout can place it.
    QMenu* share = m_commands->declareSubmenu(QStringLiteral("shareMenu"), QStringLiteral("Share"), canShare);
    // The submenu's contents are rebuilt each time it is about to show, not once at build time.
    connect(share, &QMenu::aboutToShow, this, [this, share] { refillShareMenu(share); });
}

void AppMenus::buildMenus()
{
    // The registry must exist before declareCommands, whose lambdas reach actions through
    // m_commands; the validator's callback saves the open note before menus are validated.
    m_commands =
        new CommandRegistry(new MenuValidator([this] { m_session.saveCurrentNote(); }, this), &m_window);
    declareCommands();

    // The order of these addMenu calls is the order of the titles in the bar.
    QMenuBar* bar = m_window.menuBar();
    m_commands->addMenu(bar, QStringLiteral("applicationMenu"), QStringLiteral("Quillary"),
                        {"aboutMenuItem", "preferencesAction"});
    // "-" becomes a separator, and "shareMenu" places the submenu declared in declareCommands.
    m_commands->addMenu(bar, QStringLiteral("fileMenu"), QStringLiteral("File"),
                        {"newNoteMenuItem", "openAction", "-", "deleteMenuItem", "restoreMenuItem", "-",
                         "exportMenuItem", "exportAllAction", "shareMenu", "-", "pageSetupAction",
                         "printMenuItem", "-", "quitMenuItem"});
    m_commands->addMenu(
        bar, QStringLiteral("editMenu"), QStringLiteral("Edit"),
        {"undoMenuItem", "redoMenuItem", "-", "findMenuItem", "-", "calculateMenuItem", "-", "copyMenuItem"});
    m_commands->addMenu(bar, QStringLiteral("viewMenu"), QStringLiteral("View"),
                        {"toggleListViewMenuItem", "-", "toggleFullScreenMenuItem"});
    m_commands->addMenu(bar, QStringLiteral("helpMenu"), QStringLiteral("Help"), {"helpMenuItem"});
    // The gear shares the bar's actions, so each key belongs to one action.
    m_gearMenu = new QMenu(QVRLocalizedString(QStringLiteral("Settings")), &m_window);
    m_gearMenu->setObjectName(QStringLiteral("gearMenu"));
    // fill rather than addMenu: the gear menu is not put into the bar here, only on the first
    // openGearMenu call.
    m_commands->fill(m_gearMenu, {"findMenuItem", "-", "hideAutoMenuItem", "preferencesAction", "-",
                                  "aboutMenuItem", "helpMenuItem", "-", "quitMenuItem"});

    // Reacts on press; because popup does not block, setDown(false) runs right after and keeps the
    // button from staying drawn pressed.
    connect(m_window.gearButton(), &QPushButton::pressed, this, [this] {
        QPushButton* button = m_window.gearButton();
        openGearMenu(button);
        button->setDown(false);
    });

    // The "More" button shows the selected note's menu below itself.
    connect(m_window.moreButton(), &QPushButton::pressed, this, [this] {
        QPushButton* button = m_window.moreButton();
        // The save comes before the menu is built, so the commands it shows see the note as typed
        // so far.
        m_session.saveCurrentNote();
        if (QMenu* menu = contextualMenuForNote(m_session.selectedNote(), &m_window)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(button->mapToGlobal(QPoint(0, 21)));
        }
        button->setDown(false);
    });

    // With the custom policy, Qt emits customContextMenuRequested instead of showing a default
    // menu.
    m_window.tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_window.tableView(), &QWidget::customContextMenuRequested, this, &AppMenus::showListContextMenu);
    NoteTextView* editor = m_window.textView();
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    // `position` is in viewport coordinates, so it is mapped through the viewport both for
    // building and for placing the menu.
    connect(editor, &QWidget::customContextMenuRequested, this, [this, editor](const QPoint& position) {
        QMenu* menu = editorContextMenu(position);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(editor->viewport()->mapToGlobal(position));
    });
}

// Made afresh each time the menu opens; items others put there stay.
void AppMenus::refillShareMenu(QMenu* menu)
{
    m_session.saveCurrentNote();
    // Only items tagged quillaryShareItem are removed, and they are deleted through the event
    // loop; untagged items added by other code stay.
    for (QAction* action : menu->actions()) {
        if (action->property("quillaryShareItem").toBool()) {
            menu->removeAction(action);
            action->deleteLater();
        }
    }
    // Enabled state is set once while filling, from the selected note's text; for example, a note
    // without text gets every sharing item shown but disabled.
    const bool hasText = noteHasText(m_session.selectedNote());
    for (QAction* item : ExportCommands::sharingMenuItems(*m_commands, menu)) {
        item->setProperty("quillaryShareItem", true);
        item->setEnabled(hasText);
    }
}

MenuValidator* AppMenus::menuValidator() const
{
    // Null only before buildMenus has made the registry.
    return m_commands ? m_commands->validator() : nullptr;
}

void AppMenus::openGearMenu(QWidget* sender)
{
    // Does nothing for a null sender or for a gear menu already destroyed, which the QPointer
    // turns into null.
    if (!m_gearMenu || !sender)
        return;
    if (!m_gearMenuInMenuBar) {
        // For its items' keys only: no mode shows it as a title of its own.
        m_window.menuBar()->addMenu(m_gearMenu)->setVisible(false);
        // The flag ensures the menu is added to the bar only once, however often the gear is
        // clicked.
        m_gearMenuInMenuBar = true;
    }
    // The popup is positioned relative to the sender's bottom edge in global coordinates.
    m_gearMenu->popup(sender->mapToGlobal(QPoint(0, sender->height() - 21)));
}

void AppMenus::deleteSelectedNote()
{
    // The note is saved even when the guard below then does nothing.
    m_session.saveCurrentNote();
    // The condition is checked again here, so a null or already archived selection is left alone.
    if (!m_session.selectedNote() || isArchived(m_session.selectedNote()))
        return;
    m_window.tableView()->setFocus();
    // Archives the selected note, not one passed in, with Sync::Yes.
    m_session.archive(true, m_session.selectedNote(), NoteSession::Sync::Yes);
}

void AppMenus::restoreSelectedNote()
{
    m_session.saveCurrentNote();
    // A null selection also counts as not archived and returns here.
    if (!isArchived(m_session.selectedNote()))
        return;
    m_window.tableView()->setFocus();
    m_session.archive(false, m_session.selectedNote(), NoteSession::Sync::Yes);
}

QMenu* AppMenus::contextualMenuForNote(Note* note, QWidget* parent)
{
    // No note means no menu; callers must check for null before using the result.
    if (!note)
        return nullptr;
    auto* menu = new QMenu(QVRLocalizedString(QStringLiteral("More")), parent);
    menu->setObjectName(QStringLiteral("noteContextMenu"));
    // Echo items carry no keys, so each shortcut still belongs only to the bar's action; an
    // unknown identifier adds nothing.
    for (const char* id : {"copyMenuItem", "exportMenuItem", "printMenuItem"})
        m_commands->addEcho(menu, QString::fromLatin1(id));
    menu->addSeparator();
    // `note` only chooses between Delete and Restore; the chosen item still acts on the session's
    // selected note.
    m_commands->addEcho(menu, isArchived(note) ? QStringLiteral("restoreMenuItem")
                                               : QStringLiteral("deleteMenuItem"));
    // The separator goes before the first sharing item, and only when there is at least one.
    if (const QList<QAction*> sharing = ExportCommands::sharingMenuItems(*m_commands, menu);
        !sharing.isEmpty())
        menu->insertSeparator(sharing.first());
    // Watched without an update callback, so these items keep the titles they were given at
    // creation.
    menuValidator()->watchMenu(menu);
    return menu;
}

void AppMenus::showListContextMenu(const QPoint& position)
{
    QListView* list = m_window.tableView();
    // indexAt gives an invalid index when the point is off the rows.
    QModelIndex index = list->indexAt(position);
    // Off the rows there is no menu, and the selection stays.
    if (!index.isValid())
        return;
    // A right press has picked its row already, and the editor's save before
    // it may have moved that row from under the pointer.
    if (QGuiApplication::mouseButtons() != Qt::NoButton && list->currentIndex().isValid())
        index = list->currentIndex();
    // Typing in the open note is stored before another row is selected.
    m_session.saveCurrentNote();
    // Selects by row in the displayed list; for example, a right click on row 3 selects the note
    // shown in row 3, or the current row if it replaced the clicked one.
    Note* note = m_session.selectNoteWithIndex(quint64(index.row()), NoteSession::List::Displayed);
    // In two-pane mode the chosen note is also shown in the detail pane.
    if (note && m_twoPane)
        emit showNoteRequested();
    QMenu* menu = contextualMenuForNote(note, &m_window);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list->viewport()->mapToGlobal(position));
}

QMenu* AppMenus::editorContextMenu(const QPoint& position)
{
    NoteTextView* editor = m_window.textView();
    // The view supplies the standard editing items; Calculate is appended with fill, so it is
    // enabled as the menu opens, like the bar's item.
    QMenu* menu = editor->createContextMenu(position);
    menu->setObjectName(QStringLiteral("editorContextMenu"));
    menu->addSeparator();
    m_commands->fill(menu, {"calculateMenuItem"});
    return menu;
}
