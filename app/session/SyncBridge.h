#pragma once

#include "platform/data/ObjectID.h"
#include "store/QVRDataStore.h"
#include "sync/QVRSyncManager.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class NoteSession;

// The sync manager's and the store's callbacks, answered over the open
// note's session: notes that sync brings are saved through it, and what the
// list should do about notes pruned or saved by another process goes out as
// signals. Main thread only.
class SyncBridge : public QObject,
                   public QVRDataStoreDelegate,
                   public QVRSyncManagerDelegate,
                   public QVRSyncInterfaceDelegate
{
    Q_OBJECT

public:
    // The sync service's questions: true for `accept`; nothing when the
    // program ends while one is asked (the handler is then not called).
    using Question = std::function<std::optional<bool>(const QString& title, const QString& message,
                                                       const QString& accept, const QString& cancel)>;

    // `store` is the application's main-queue store; the session outlives
    // this object.
    SyncBridge(NoteSession& session, QVRDataStore* store, Question ask, QObject* parent = nullptr);
    ~SyncBridge() override;

    // QVRSyncManagerDelegate
    void saveObjectWithAttributes(const QVRNoteAttributes& attributes, bool sync) override;
    void unknownObjectNamed(const QString& name, const QVariantMap& attributes) override;
    void deleteObjectWithUUID(const QString& uuid) override;
    void didDeleteOldObjects(const std::vector<platform::ObjectID>& objectIDs) override;

    // QVRSyncInterfaceDelegate
    QVRApplicationState applicationState() override;
    void shouldPromptWithTitle(const QString& title, const QString& message, const QString& accept,
                               const QString& cancel, std::function<void(bool)> handler) override;

    // QVRDataStoreDelegate
    bool dataStoreShouldSave(QVRDataStore* store) override;
    bool dataStoreInUse(QVRDataStore* store) override;
    void dataStoreRefreshed(QVRDataStore* store, bool refreshed) override;

signals:
    // Archived notes that the history's pruning removed from the store.
    void oldNotesDeleted(const std::vector<platform::ObjectID>& objectIDs);
    // Another process saved the store: its records are to be read again.
    void storeRefreshed();

private:
    NoteSession& m_session;
    QVRDataStore* m_store;
    Question m_ask;
};
