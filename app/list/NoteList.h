#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class NoteListModel;
class NoteSession;
class NoteWindow;
class QEvent;
class QVRObjectController;
class QVRSyncManager;

namespace platform {
class ManagedObjectContext;
class ObjectID;
} // namespace platform

// The note list and the status line under it: the controller of the notes
// (filtered by search), the rows the window shows, the selected row, the
// status text, and the relative dates ("5 minutes ago"), redrawn every minute
// while the main window is active and at once when it comes back after being
// closed. At the same moments, and whenever the window becomes active, the
// list follows notes that another program changed in the file. Main thread
// only.
class NoteList : public QObject
{
    Q_OBJECT

public:
    // `context` gives the store's main-queue context (null once it is
    // closed): the notes are read from it on first use.
    explicit NoteList(std::function<platform::ManagedObjectContext*()> context, QObject* parent = nullptr);
    ~NoteList() override;

    // The session that selects and saves and the window that shows the rows;
    // both outlive this object. The rows stay empty until then.
    void attach(NoteSession& session, NoteWindow& window, QVRSyncManager* syncManager);
    // The store is closing: the notes and the rows go.
    void close();

    QVRObjectController* noteController();
    NoteListModel* listModel() const { return m_listModel; }

    // How the panes stand: the status line and a chosen row depend on it.
    void setTwoPane(bool twoPane) { m_twoPane = twoPane; }
    // The status line's font follows the editor's text size.
    void setTextSize(int size);

    void selectRow(int row);
    void tableViewSelectionDidChange();
    void reloadList();
    // Runs `rearrange`, which changes the note controller's lists, and
    // carries the displayed list's changes into the rows one by one; the
    // selection and the open note stay. Reads the list afresh only when the
    // controller asks for that (a search that starts or ends, too much moved).
    void rearrangeList(const std::function<void()>& rearrange);
    // The notes were read from the store.
    bool hasReadNotes() const { return m_noteController != nullptr; }
    // Another process saved the store: the notes it added join the lists,
    // the ones it removed leave them and the changed ones move, row by row,
    // and every row shows its note's text anew.
    void readRecordsAgain();
    // A search filters the notes.
    bool filtered() const;
    // Archived notes that the history's pruning removed leave the lists.
    void removePrunedNotes(const std::vector<platform::ObjectID>& objectIDs);

    void updateStatus();
    void updateStatus(const QString& text);
    QString currentStatus() const { return m_currentStatus; }
    void displayStatus();
    // Redraws the list's relative dates and the status line.
    void refreshView();
    // Starts the refresh timer, which follows the main window from now on.
    void observeListRefresh();

signals:
    // The user chose a row while the panes stand side by side: its note is
    // to be shown.
    void showNoteRequested();
    // Notes changed in the file by another program (the sqlite3 tool) leave
    // no other sign: the store is to be asked whether the file was written
    // elsewhere. Asked with each refresh of the dates, and whenever the
    // window becomes active.
    void outsideWritesDue();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool detailShowing() const;

    std::function<platform::ManagedObjectContext*()> m_context;
    std::unique_ptr<QVRObjectController> m_noteController;
    NoteListModel* m_listModel; // owned by this object
    NoteSession* m_session = nullptr;
    QPointer<NoteWindow> m_window;
    QVRSyncManager* m_syncManager = nullptr;
    bool m_twoPane = true;
    int m_textSize = 12;
    QString m_currentStatus;
    QTimer m_statusTimer;
    const QObject* m_filtered = nullptr; // the window the refresh follows
    QTimer* m_refreshTimer = nullptr;
    bool m_needsRefresh = false;
};
