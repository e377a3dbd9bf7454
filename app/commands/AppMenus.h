#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class CommandRegistry;
class MenuValidator;
class Note;
class NoteSession;
class NoteWindow;
class QPoint;
class QWidget;

namespace platform {
class UndoManager;
class UserDefaults;
} // namespace platform

// The application's commands and the menus that show them: the menu bar, the
// gear, the list's and the editor's context menus. Each command is declared
// once in declareCommands() and placed by identifier (see CommandRegistry
// for how to add one). Commands that belong to another part of the
// application go out as signals. Main thread only.
class AppMenus : public QObject
{
    Q_OBJECT

public:
    // The window, the session, the undo manager and the settings outlive
    // this object; the menus are the window's.
    AppMenus(NoteWindow& window, NoteSession& session, platform::UndoManager& undoManager,
             platform::UserDefaults& defaults, QObject* parent = nullptr);
    ~AppMenus() override;

    // The menu commands by identifier, and the enabling and guard they share.
    CommandRegistry* commands() const { return m_commands; }
    MenuValidator* menuValidator() const;
    // Built with the menu bar; it joins the bar on the first gear click.
    QMenu* gearMenu() const { return m_gearMenu; }
    // Pops the gear menu up at `sender`; the first call also puts it into the
    // menu bar as "Settings".
    void openGearMenu(QWidget* sender);
    // The "More" menu for a note of the list (nullptr for none), owned by the
    // caller. Its commands act on the selected note; `note` only decides
    // between Delete and Restore: Copy, Export…, Print…, a separator, then
    // Delete or Restore, each without its keys.
    QMenu* contextualMenuForNote(Note* note, QWidget* parent = nullptr);
    // The editor's context menu at `position` (viewport coordinates): the
    // standard editing items, a separator and Calculate. Owned by the caller.
    QMenu* editorContextMenu(const QPoint& position);

    // How the panes stand: side by side, and whether the window is wide
    // enough for that.
    void setPanes(bool twoPane, bool fitsTwoPane);

signals:
    void aboutRequested();
    void preferencesRequested();
    void newNoteRequested();
    void openRequested();
    void exportRequested();
    void exportAllRequested();
    void pageSetupRequested();
    void printRequested();
    void quitRequested();
    void findRequested();
    // Copy with no text field's selection to copy: the selected note whole.
    void copyRequested();
    void shareRequested(const QString& service);
    void sidebarToggleRequested();
    // A note chosen from the list's context menu is to be shown beside it.
    void showNoteRequested();

private:
    void declareCommands();
    void buildMenus();
    void refillShareMenu(QMenu* menu);
    void showListContextMenu(const QPoint& position);
    void deleteSelectedNote();
    void restoreSelectedNote();
    bool detailShowing() const;

    NoteWindow& m_window;
    NoteSession& m_session;
    platform::UndoManager& m_undoManager;
    platform::UserDefaults& m_defaults;
    CommandRegistry* m_commands = nullptr; // owned by the window
    QPointer<QMenu> m_gearMenu;
    bool m_gearMenuInMenuBar = false;
    bool m_twoPane = true;
    bool m_fitsTwoPane = true;
};
