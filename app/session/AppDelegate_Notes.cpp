// Note operations: the delegate's side of the open note. NoteSession owns
// the note, the central save and the autosave; the delegate builds it over
// the window (NoteSession::Editor and the session's signals) and passes its
// note operations on.
#include "app/QuillaryAppDelegate.h"
#include "app/alerts/NoteSessionAlerts.h"
#include "app/editor/NoteEditor.h"
#include "app/list/NoteList.h"
#include "app/list/NoteListModel.h"
#include "app/window/NoteWindow.h"

#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/UndoManager.h"
#include "store/Note.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRObjectController.h"

void QuillaryAppDelegate::buildSession(const Environment& environment)
{
    NoteSession::Environment session;
    session.store = m_dataStore.get();
    session.rootStore = m_rootStore;
    session.list = m_noteList->listModel();
    session.controller = [this] { return m_noteList->noteController(); };
    session.undoManager = m_undoManager;
    session.syncManager = environment.syncManager;
    session.autosaveIntervalMs = environment.autosaveIntervalMs;
    session.recoveryFolder = environment.recoveryFolder;
    m_session = new NoteSession(session, this);
    m_session->prompts() = NoteSessionAlerts::prompts([this]() -> QWidget* { return m_window; });
}

Note* QuillaryAppDelegate::saveItem(const QVariantMap& item, bool sync)
{
    return m_session->saveItem(item, sync);
}

void QuillaryAppDelegate::deleteItemWithUUID(const QString& uuid, bool sync)
{
    m_session->deleteItemWithUUID(uuid, sync);
}

void QuillaryAppDelegate::archive(bool archived, Note* note, bool sync)
{
    m_session->archive(archived, note, sync);
}

void QuillaryAppDelegate::undoDeletingObjectID(const platform::ObjectID& objectID)
{
    m_session->undoDeletingObjectID(objectID);
}

quint64 QuillaryAppDelegate::noteCount()
{
    return m_session->noteCount();
}

Note* QuillaryAppDelegate::noteWithId(const QString& uuid)
{
    return m_session->noteWithId(uuid);
}

Note* QuillaryAppDelegate::selectNoteWithIndex(quint64 index, bool filtered)
{
    return m_session->selectNoteWithIndex(index, filtered);
}

void QuillaryAppDelegate::selectNote(Note* note)
{
    m_session->selectNote(note);
}

void QuillaryAppDelegate::reloadRowIndexes(const QSet<int>& rows)
{
    m_noteList->listModel()->reloadRows(rows.values());
}

bool QuillaryAppDelegate::saveCurrentNote()
{
    return m_session->saveCurrentNote();
}

void QuillaryAppDelegate::saveData()
{
    if (m_rootStore)
        m_rootStore->saveData();
    if (m_noteEditor)
        m_noteEditor->saveSettings();
}

void QuillaryAppDelegate::setNoteNeedsSaving(bool flag)
{
    m_session->setNoteNeedsSaving(flag);
}

bool QuillaryAppDelegate::quietlySaveItem(const QVariantMap& item)
{
    return m_session->quietlySaveItem(item);
}

bool QuillaryAppDelegate::quietlyDeleteUUID(const QString& uuid)
{
    return m_session->quietlyDeleteUUID(uuid);
}
