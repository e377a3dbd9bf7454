/*
 * Carries the sync manager's and the data store's callbacks over to the NoteSession and the
 * window. Notes that sync saves or deletes go through the session's central save and delete,
 * marked as coming from sync unless the manager asks for them to be sent on. Questions go to the
 * Question function, and deletions of old notes and refreshes of the bridge's own store become
 * signals.
 */
#include "app/session/SyncBridge.h"
#include "app/session/NoteSession.h"

#include "platform/core/Log.h"

#include <QGuiApplication>

SyncBridge::SyncBridge(NoteSession& session, QVRDataStore* store, Question ask, QObject* parent)
    : QObject(parent), m_session(session), m_store(store), m_ask(std::move(ask))
{
}

SyncBridge::~SyncBridge() = default;

// --- Sync manager callbacks ------------------------------------------------------

void SyncBridge::saveObjectWithAttributes(const QVRNoteAttributes& attributes, bool sync)
{
    // The bool becomes the session's Sync: false keeps the change from being sent back to sync.
    m_session.saveItem(attributes, sync ? NoteSession::Sync::Yes : NoteSession::Sync::No);
}

void SyncBridge::unknownObjectNamed(const QString& name, const QVariantMap& attributes)
{
    QStringList pairs;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        pairs << it.key() + QStringLiteral(" = ") + it.value().toString();
    platform::log(QStringLiteral("Unknown object: %1 with attributes: {%2}")
                      .arg(name, pairs.join(QStringLiteral("; "))));
}

void SyncBridge::deleteObjectWithUUID(const QString& uuid)
{
    // A deletion that came from sync is not sent to sync again.
    m_session.deleteItemWithUUID(uuid, NoteSession::Sync::No);
}

void SyncBridge::didDeleteOldObjects(const std::vector<platform::ObjectID>& objectIDs)
{
    if (!objectIDs.empty())
        emit oldNotesDeleted(objectIDs);
}

// --- Sync interface and store callbacks ------------------------------------------

QVRApplicationState SyncBridge::applicationState()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive ? QVRApplicationState::Active
                                                                        : QVRApplicationState::Background;
}

void SyncBridge::shouldPromptWithTitle(const QString& title, const QString& message, const QString& accept,
                                       const QString& cancel, std::function<void(bool)> handler)
{
    // With no Question function, or no answer from it, the handler is never called.
    const std::optional<bool> accepted = m_ask ? m_ask(title, message, accept, cancel) : std::nullopt;
    if (handler && accepted)
        handler(*accepted);
}

bool SyncBridge::dataStoreShouldSave(QVRDataStore* store)
{
    // Only the store given at construction is saved; a null store never is.
    return store && store == m_store;
}

bool SyncBridge::dataStoreInUse(QVRDataStore* store)
{
    (void)store;
    return false;
}

void SyncBridge::dataStoreRefreshed(QVRDataStore* store, bool refreshed)
{
    // Another process saved: the notes it added join the lists, the ones it
    // removed leave them and the changed ones move, row by row.
    if (refreshed && store && store == m_store)
        emit storeRefreshed();
}
