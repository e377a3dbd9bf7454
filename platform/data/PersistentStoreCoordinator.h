#pragma once

#include "platform/core/Error.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ManagedObjectModel.h"
#include "platform/data/ObjectID.h"
#include "platform/data/SearchIndex.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class Predicate;

// One row as read from the file.
struct StoredRow
{
    ObjectID objectID;
    QVariantMap values;
    qint64 version = 0;
    QStringList unread = {}; // stored keys the fetch left unread
    // Instead of `values`, when not empty: the values as an object of the
    // entity holds them, made once for the object that takes them over.
    ObjectValues slotValues = {};
};

// The changes of one save, written in one transaction.
struct StoreChanges
{
    struct Row
    {
        ObjectID objectID;
        QVariantMap values;     // inserts: every value; updates: the changed keys
        QVariantMap fullValues; // updates: every value the writer knows (a vanished row is written again)
    };
    std::vector<Row> inserted;
    std::vector<Row> updated;
    std::vector<ObjectID> deleted;
};

// The SQLite file under a root context. All members are thread-safe: they take
// the coordinator's own locks, the innermost locks of the whole layer. Reads
// go through a connection of their own under a lock of their own: a read sees
// the file as the last committed write left it and never waits for a write
// in progress (a pruning, the index build), which may take a while.
class PersistentStoreCoordinator
{
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    // Opens (or creates) the file and brings its schema to the model's
    // version. A file that is not a database, is of a newer version or fails
    // to migrate is left exactly as it was.
    bool open(const QString& path, Error* error = nullptr);
    bool isOpen() const;
    QString path() const { return m_path; }
    const ManagedObjectModel& model() const { return *m_model; }
    std::shared_ptr<const ManagedObjectModel> sharedModel() const { return m_model; }

    // How long a write waits for another process's lock (5 s by default).
    void setBusyTimeout(int milliseconds);

    // A key no other writer of the file is handed, in this process or any
    // other: keys are reserved from the file in small ranges, each range in a
    // write transaction of its own.
    ObjectID newObjectID(const QString& entity);

    // `deferredKeys` are stored keys left unread (each row names them in
    // `unread`); `firstLines` are filled in SQL from the texts, which stay in
    // the file. With `keys`, only the rows with those keys are read. With
    // `asSlots`, rows that keep no snapshot come in StoredRow::slotValues (a
    // context making objects of many rows: far fewer allocations).
    std::optional<std::vector<StoredRow>> fetchRows(const QString& entity, const Predicate* predicate,
                                                    Error* error, const QStringList& deferredKeys = {},
                                                    const std::vector<FirstLineKey>& firstLines = {},
                                                    const std::vector<qint64>* keys = nullptr,
                                                    bool asSlots = false);
    // The keys of the rows the predicate matches, in key order, without
    // their values; with a range, only the keys from its first to its second.
    // `apart`: through a connection opened for this read alone, for a read
    // of the whole table in the background (the history prune's), which
    // would hold the reading connection from every other read meanwhile.
    std::optional<std::vector<qint64>> fetchKeys(const QString& entity, const Predicate* predicate,
                                                 Error* error,
                                                 std::optional<std::pair<qint64, qint64>> keyRange = {},
                                                 bool apart = false);
    std::optional<qint64> countRows(const QString& entity, const Predicate* predicate, Error* error);
    // A number that changes whenever another connection (another process,
    // another build, another program) commits to the file, and not for this
    // coordinator's own writes; -1 when it cannot be read. Waits for a write
    // in progress. Seeing it change drops the snapshots kept of the file's rows.
    qint64 dataVersion();
    // The values of one row: from the snapshot cache when younger than
    // `staleness` seconds (negative = any age), otherwise from the file.
    // Empty when the row is gone. Rows of an entity that a fetch read with
    // keys left unread have no snapshots from then on: they are read from
    // the file each time, so that what was read on demand lives only as long
    // as the objects holding it.
    std::optional<QVariantMap> rowValues(const ObjectID& id, double staleness);

    // Writes every change in one transaction. Updates write only the changed
    // columns over what is in the file (in-memory values win per property);
    // an update of a row that is gone writes the whole row again.
    bool write(const StoreChanges& changes, Error* error);

    // The user is typing (a search): work in the background over the file
    // (the history prune's deletions, the thorough look at the search
    // index) waits until the keys have stopped for a moment, on the clock in
    // use. Each commit of such work makes the index's reader forget the
    // words it looked up, and the look at the index keeps a core and the
    // disk busy; neither loses anything by waiting. Any thread.
    void holdBackgroundWork();
    bool backgroundWorkHeld() const;

    // Blocks until the search index has no row left to index, at most
    // `timeoutMs`; true when it has none (also when nothing is indexed).
    bool waitForSearchIndex(int timeoutMs);

    // For tests and tools: the raw connection writes go through (use under
    // no context lock).
    sqlite3* handle() const { return m_db; }

private:
    struct Snapshot
    {
        QVariantMap values;
        qint64 version = 0;
        double readAt = 0;
    };
    // With `rebuildIndex`, a file that lost its version (see openOnce()).
    bool migrate(int fromVersion, bool rebuildIndex, Error* error);
    // Whether every table of the file is one this layer makes.
    bool holdsOurTables() const;
    qint64 applicationIdOfFile() const; // 0 when none or unreadable
    bool exec(const QString& sql, Error* error);
    // What went wrong on `db` (the writing connection when null).
    Error sqliteError(const QString& what, sqlite3* db = nullptr) const;
    // The entity to read, or null with `error` set when there is no such
    // entity or no open file. Under m_readMutex.
    const EntityDescription* readableEntity(const QString& name, Error* error) const;
    // The search index whose copied columns hold every one of `attributes`
    // of the entity, if any.
    const SearchIndex::Names* copiedColumns(const QString& entityName,
                                            const std::vector<const AttributeDescription*>& attributes) const;
    // One column's value as `attribute` holds it; invalid for NULL.
    static QVariant columnValue(const AttributeDescription& attribute, void* statement, int column);
    QVariantMap readValues(const std::vector<const AttributeDescription*>& attributes, void* statement,
                           int firstColumn) const;
    // fetchKeys() on `db`.
    std::optional<std::vector<qint64>> keysOn(sqlite3* db, const EntityDescription& entity,
                                              const Predicate* predicate, Error* error,
                                              std::optional<std::pair<qint64, qint64>> keyRange) const;
    // One try of open(), under both locks.
    bool openOnce(const QString& path, Error* error);
    // Opens the reading connection beside the writing one; false when it
    // cannot be opened. Under both locks.
    bool openReader(const QString& path);
    void closeReader();
    qint64 largestKey(const QString& entity) const;
    qint64 reservedKey(const QString& entity) const; // the next free key; -1 when unreadable
    // Reserves a range of keys from `floor` or later (keys below it were
    // handed out already).
    bool reserveKeys(const QString& entity, qint64 floor, qint64* first, qint64* end);
    // A prepared statement for `sql`, kept for the next fetch of the same
    // shape (a sync sends thousands of requests, each fetching its queue row
    // by uuid); null when it cannot be prepared. On the reading connection,
    // under m_readMutex.
    sqlite3_stmt* cachedStatement(const QByteArray& sql);
    void finalizeCachedStatements();
    // Under m_mutex; drops the snapshots when the version moved.
    qint64 readDataVersion();
    qint64 m_seenDataVersion = -1;

    std::shared_ptr<const ManagedObjectModel> m_model;
    QString m_path;
    sqlite3* m_db = nullptr;
    std::atomic<bool> m_open = false; // m_db is, for isOpen()
    // The writing connection, the keys and the index builders. Taken before
    // m_readMutex when both are.
    mutable std::mutex m_mutex;
    // The reading connection, the snapshots and the statements kept for it.
    sqlite3* m_reader = nullptr;
    mutable std::mutex m_readMutex;
    struct KeyRange
    {
        qint64 next = 0;
        qint64 end = 0;          // one past the last key reserved
        qint64 fileVersion = -1; // the file's data version when the last key was handed out
    };
    std::map<QString, KeyRange> m_keyRanges;
    std::map<ObjectID, Snapshot> m_snapshots;
    std::set<QString> m_readOnDemand;       // entities without snapshots
    std::map<QString, QByteArray> m_rowSql; // reads one row by key, per entity
    std::map<QByteArray, sqlite3_stmt*> m_fetchStatements;
    // The attributes the file's search index holds, and the thread that
    // indexes what saves left (see SearchIndex).
    std::vector<SearchIndex::Names> m_searchIndexes;
    // Written under m_mutex, read by fetches under m_readMutex alone, hence
    // atomic; either order of its two stores leaves the index unused until
    // both are made.
    struct SearchIndexState
    {
        std::atomic<bool> trusted{true};  // answers (its copied columns too)
        std::atomic<bool> rebuild{false}; // is to be built again by its builder
        SearchIndexState(bool isTrusted = true, bool toRebuild = false)
            : trusted(isTrusted), rebuild(toRebuild)
        {
        }
        SearchIndexState(const SearchIndexState& other)
            : trusted(other.trusted.load()), rebuild(other.rebuild.load())
        {
        }
        SearchIndexState& operator=(const SearchIndexState& other)
        {
            trusted = other.trusted.load();
            rebuild = other.rebuild.load();
            return *this;
        }
    };
    std::vector<SearchIndexState> m_searchStates; // one per index
    std::vector<std::unique_ptr<SearchIndex::Builder>> m_searchBuilders;
    int m_busyTimeout = 5000;
    // One batch of a builder, on this connection when it is free (the
    // index built again first when it must be).
    std::optional<qint64> indexPendingRows(size_t index, bool* busy);
    // The builder's look at the whole index once it is idle, on a
    // connection of its own; false when a save stopped it.
    bool verifySearchIndex(size_t index, const QString& path);
    // The index is no longer trusted, here and by every reader of the file,
    // and is built again in the background. Under m_mutex, in no transaction.
    void distrustSearchIndex(size_t index);
    // One try of write(); without the index, its triggers are dropped and
    // nothing of it is written.
    bool writeOnce(const StoreChanges& changes, bool withIndex, Error* error);
    // A write goes first: the look at the index (which holds the file's
    // write lock while FTS5 checks a table) stops at once.
    struct WriteTurn
    {
        PersistentStoreCoordinator* owner;
        explicit WriteTurn(PersistentStoreCoordinator* owner);
        ~WriteTurn();
    };
    // Stops the look at the index now, and any later one until called
    // again with false.
    void stopSearchChecks(bool stop);
    // Stops the look at the index under way, if any (it is tried again).
    void interruptSearchCheck();
    std::atomic<int> m_writers = 0;
    std::mutex m_checkMutex;
    sqlite3* m_checkDb = nullptr; // under m_checkMutex
    bool m_checksStopped = false; // under m_checkMutex
    // Until when (platform::now()) background work waits.
    std::atomic<double> m_backgroundHeldUntil = 0;
};

} // namespace platform
