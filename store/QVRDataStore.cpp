/*
 * Manages the persistence stack: a root store owns the coordinator opened on the database file and
 * a private-queue context, while each child store gets a context parented to the root's and
 * forwards its saves to the root through a did-save observer. Saving writes a timestamp into
 * shared defaults, and refreshing compares that stamp and the coordinator's data version with what
 * the store last saw, to re-read cached objects that other processes or contexts made stale. Work
 * on the file or on the whole tree (deletion, refresh by ID, holding background work, versions) is
 * sent up to the root. A mutex guards the child lists, the identifier and the error fields, as
 * stores are reached from several threads. The entity model, the container and cache paths and the
 * fatal error record are built here too.
 */
#include "store/QVRDataStore.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/Variant.h"
#include "platform/data/ManagedObjectModel.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/plist/PropertyList.h"
#include "platform/predicate/Predicate.h"
#include "store/Note.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRLocalizedString.h"
#include "store/Queue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef QUILLARY_BUILD_NUMBER
// Used only when the build defines no number; bundleCurrentVersion() returns it.
#define QUILLARY_BUILD_NUMBER 620
#endif

namespace {

const QString ErrorDomain = QStringLiteral("com.quorvane.datastore");
constexpr double StalenessInterval = 60.0;

// Whether the root's file write that a child's save set off succeeded. The
// did-save notice is delivered on the saving thread, inside the child's save,
// so the child reads the answer right after.
thread_local bool t_chainedSaveSucceeded = true;

// Formats an error's userInfo for the log as "{key = value; ...}", in the map's key order.
QString describe(const QVariantMap& userInfo)
{
    QStringList parts;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
}

// Why the store could not be opened, as the user is told it: the
// coordinator's own words, then SQLite's when they add something. The path
// is left out; it is the user's own data folder.
QString failureReason(const platform::Error& error)
{
    // Both texts present gives "Description (reason)."; when one is empty the other is used alone,
    // and both empty gives an empty string.
    const QString sqlite = error.userInfo.value(QStringLiteral("reason")).toString();
    if (sqlite.isEmpty() || error.localizedDescription.isEmpty())
        return error.localizedDescription.isEmpty() ? sqlite : error.localizedDescription;
    return QStringLiteral("%1 (%2).").arg(error.localizedDescription, sqlite);
}

// A stamp is a date; a value of another type (a hand-edited settings file)
// counts as no stamp.
std::optional<double> stampValue(const QVariant& value)
{
    // A number is taken as stored, as saveData() writes platform::now() there; a QDateTime is
    // converted from milliseconds, e.g. 1500 ms becomes 1.5.
    if (platform::isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QDateTime)
        return double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
    // A date as the settings file holds one.
    if (value.userType() == qMetaTypeId<platform::PlistDate>())
        return value.value<platform::PlistDate>().secondsSince1970;
    return std::nullopt;
}

QString ensureFolder(const QString& path)
{
    // The result of mkpath is not checked; the path comes back whether or not the folder could be
    // made.
    QDir().mkpath(path);
    return path;
}

} // namespace

QVRDataStore::~QVRDataStore()
{
    // Live children are collected under the lock and detached after it is released, since
    // detachFromParent() takes each child's own mutex; the weak list also reaches children already
    // closed.
    std::vector<std::shared_ptr<QVRDataStore>> children;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_everyChild) {
            if (auto child = weak.lock())
                children.push_back(child);
        }
        m_everyChild.clear();
    }
    for (const auto& child : children)
        child->detachFromParent();
}

void QVRDataStore::detachFromParent()
{
    std::lock_guard lock(m_mutex);
    // The observer's callback and m_parentStore both refer to the parent being destroyed; both are
    // let go here, and the context loses its parent context.
    m_childSaveObserver.reset();
    m_parentStore = nullptr;
    if (m_context)
        m_context->setParentContext(nullptr);
}

namespace {
std::atomic<QVRDataStore*> g_installedStore{nullptr};
}

void QVRDataStore::setSharedStore(QVRDataStore* store)
{
    // An installed store wins over the built-in root; the release store pairs with the acquire
    // load in sharedStore() so a reader on another thread sees the store fully set up.
    g_installedStore.store(store, std::memory_order_release);
}

QVRDataStore* QVRDataStore::sharedStore()
{
    if (QVRDataStore* installed = g_installedStore.load(std::memory_order_acquire))
        return installed;
    // Built once, whichever thread asks first; it lives as long as the process.
    static QVRDataStore* const root = makeRootStore().release();
    return root;
}

std::unique_ptr<QVRDataStore> QVRDataStore::makeRootStore(const QString& storeURLOverride)
{
    std::unique_ptr<QVRDataStore> store(new QVRDataStore);
    store->m_refreshDate = platform::now();
    store->m_currentVersion = bundleCurrentVersion();
    store->m_previousVersion = recordedPreviousVersion();
    const QString url = storeURLOverride.isEmpty() ? storeURL() : storeURLOverride;
    // A recorded previous version with no file on disk is treated as a first install, so version
    // comparisons do not assume data from an older build exists.
    if (!QFileInfo::exists(url) && store->m_previousVersion != 0) {
        platform::log(
            QStringLiteral("Database is missing but previous version is %1").arg(store->m_previousVersion));
        store->m_previousVersion = 0;
    }
    platform::Error openError;
    store->m_coordinator = persistentStoreCoordinatorWithModel(nullptr, url, &openError);
    // On failure the error is recorded and the store is still returned, with no coordinator and no
    // context: its saveData() then returns false and its refreshes find nothing.
    if (!store->m_coordinator) {
        store->fatalErrorWithDescription(QStringLiteral("There was an error loading your data"), {},
                                         failureReason(openError), url);
        return store;
    }
    store->m_context =
        std::make_unique<platform::ManagedObjectContext>(platform::ConcurrencyType::PrivateQueue);
    store->m_context->setPersistentStoreCoordinator(store->m_coordinator);
    store->m_context->setMergePolicy(platform::MergePolicy::PropertyObjectTrump);
    store->m_context->setStalenessInterval(StalenessInterval);
    // The data version at open is the baseline the first writtenElsewhere() compares against.
    store->m_fileVersion = store->m_coordinator->dataVersion();
    return store;
}

std::shared_ptr<QVRDataStore> QVRDataStore::storeWithParent(QVRDataStore* parent,
                                                            platform::ConcurrencyType concurrencyType)
{
    // A parent that failed to open has no context, so no child can be made of it.
    if (!parent || !parent->context())
        return nullptr;
    std::shared_ptr<QVRDataStore> child(new QVRDataStore);
    child->m_parentStore = parent;
    // The child starts with the parent's refresh date, so it does not refresh for saves the parent
    // has already seen.
    child->m_refreshDate = parent->refreshDate();
    child->m_context = std::make_unique<platform::ManagedObjectContext>(concurrencyType);
    child->m_context->setParentContext(parent->context());
    child->m_context->setStalenessInterval(StalenessInterval);
    if (platform::PersistentStoreCoordinator* coordinator = parent->rootCoordinator())
        child->m_fileVersion = coordinator->dataVersion();
    // Only saves of this child's own context trigger the parent's save; the callback runs inside
    // that save on the saving thread and leaves its result in the thread-local flag.
    child->m_childSaveObserver = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ContextDidSaveNotification, child->m_context.get(),
        [parent](const platform::Notification& notification) {
            t_chainedSaveSucceeded = parent->saveData(notification);
        });
    std::lock_guard lock(parent->m_mutex);
    if (parent->m_childStores.empty())
        parent->m_childStores.reserve(1);
    // m_childStores is the live list that close() prunes; m_everyChild holds weak references so
    // the destructor can still detach closed children.
    parent->m_childStores.push_back(child);
    parent->m_everyChild.push_back(child);
    return child;
}

platform::UserDefaults& QVRDataStore::sharedDefaults()
{
    static platform::UserDefaults& defaults = platform::UserDefaults::standard();
    return defaults;
}

QString QVRDataStore::privateContainerURL()
{
    return ensureFolder(platform::applicationDataDirectory());
}

QString QVRDataStore::sharedContainerURL()
{
    return privateContainerURL();
}

QString QVRDataStore::storeURL()
{
    return sharedContainerURL() + QStringLiteral("/Quillary.sqlite");
}

QString QVRDataStore::sharedCachesURL()
{
    return ensureFolder(sharedContainerURL() + QStringLiteral("/Library/Caches"));
}

QString QVRDataStore::cachesURL()
{
    // The application's own cache folder: the user's cache root is shared by
    // every program, and cacheURLNamed() removes what it names.
    return platform::cacheDirectory();
}

QString QVRDataStore::externalRecordsURL()
{
    return ensureFolder(cachesURL() + QStringLiteral("/Metadata/CoreData/Quillary"));
}

QString QVRDataStore::cacheURLNamed(const QString& name, bool shared, bool create)
{
    // Empty, ".", "..", or names with a slash or a NUL are refused with an empty result, since
    // whatever the name points at is deleted below.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QChar(0))) {
        platform::log(QStringLiteral("Refusing cache folder name \"%1\"").arg(name));
        return {};
    }
    const QString url = (shared ? sharedCachesURL() : cachesURL()) + QLatin1Char('/') + name;
    const QFileInfo info(url);
    // Whatever is there is removed first; a link is removed as a link rather than followed, and
    // isSymLink() is checked as well because exists() is false for a dangling link.
    if (info.exists() || info.isSymLink()) {
        const bool removed =
            info.isDir() && !info.isSymLink() ? QDir(url).removeRecursively() : QFile::remove(url);
        if (!removed)
            platform::log(QStringLiteral("Error removing items from cache: %1, %2")
                              .arg(QStringLiteral("could not remove %1").arg(url),
                                   describe({{QStringLiteral("path"), url}})));
    }
    // Without create the call only clears the name away; the path is returned even when creating
    // it failed.
    if (create && !QDir().mkpath(url))
        platform::log(QStringLiteral("Error creating cache folder: %1, %2")
                          .arg(QStringLiteral("could not create %1").arg(url),
                               describe({{QStringLiteral("path"), url}})));
    return url;
}

std::shared_ptr<const platform::ManagedObjectModel> QVRDataStore::managedObjectModel()
{
    // Built once on first use and shared by every coordinator made without a model of its own.
    static const std::shared_ptr<const platform::ManagedObjectModel> model = [] {
        using platform::AttributeType;
        auto built = std::make_shared<platform::ManagedObjectModel>();
        built->version = 1;
        built->entities.push_back(platform::EntityDescription{
            QVRNoteEntityName,
            {
                {QStringLiteral("uuid"), AttributeType::String, {}, false, true},
                {QStringLiteral("text"), AttributeType::String, {}, false, false, true},
                {QStringLiteral("date"), AttributeType::Double, {}, false, false},
                {QStringLiteral("modified"), AttributeType::Double, {}, false, false},
                {QStringLiteral("archived"), AttributeType::Boolean, {}, false, false},
                // NO by default, so a note created archived is still found by
                // the search's "removed == NO".
                {QStringLiteral("removed"), AttributeType::Boolean, false, false, false},
                // A cache of the title rule; never written, so never stale on disk.
                {QStringLiteral("title"), AttributeType::String, {}, true, false},
            },
            &Note::create});
        built->entities.push_back(platform::EntityDescription{
            QVRQueueEntityName,
            {
                {QStringLiteral("uuid"), AttributeType::String, {}, false, true},
                {QStringLiteral("cmd"), AttributeType::String, {}, false, false},
                {QStringLiteral("query"), AttributeType::String, {}, false, false},
                {QStringLiteral("date"), AttributeType::Double, {}, false, false},
            },
            &Queue::create});
        return std::shared_ptr<const platform::ManagedObjectModel>(built);
    }();
    return model;
}

std::shared_ptr<platform::PersistentStoreCoordinator>
QVRDataStore::persistentStoreCoordinatorWithModel(std::shared_ptr<const platform::ManagedObjectModel> model,
                                                  const QString& url, platform::Error* openError)
{
    // A null model falls back to the shared one.
    if (!model)
        model = managedObjectModel();
    // An empty path fails without filling openError, so the caller then reports an empty reason.
    if (url.isEmpty()) {
        platform::log(QStringLiteral("Unable to create persistent store without a storeURL"));
        return nullptr;
    }
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
    platform::Error error;
    if (!coordinator->open(url, &error)) {
        platform::log(QStringLiteral("Unresolved error in persistentStoreCoordinator: %1 %2")
                          .arg(error.localizedDescription, describe(error.userInfo)));
        if (openError)
            *openError = error;
        return nullptr;
    }
    return coordinator;
}

quint64 QVRDataStore::bundleCurrentVersion()
{
    return quint64(QUILLARY_BUILD_NUMBER);
}

quint64 QVRDataStore::recordedPreviousVersion()
{
    const qint64 recorded = QVRDefaultsKeys::value(sharedDefaults(), QVRDefaultsKeys::LastInstalledVersion);
    // A missing, zero or negative record counts as no previous install.
    return recorded > 0 ? quint64(recorded) : 0;
}

std::vector<std::shared_ptr<QVRDataStore>> QVRDataStore::childStores() const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned so callers can save or refresh children without holding this mutex.
    return m_childStores;
}

QString QVRDataStore::identifier() const
{
    std::lock_guard lock(m_mutex);
    return m_identifier;
}

void QVRDataStore::setIdentifier(const QString& identifier)
{
    std::lock_guard lock(m_mutex);
    m_identifier = identifier;
}

quint64 QVRDataStore::currentVersion() const
{
    // Versions are answered by the root, however deep the store sits.
    return m_parentStore ? m_parentStore->currentVersion() : m_currentVersion;
}

quint64 QVRDataStore::previousVersion() const
{
    return m_parentStore ? m_parentStore->previousVersion() : m_previousVersion;
}

std::optional<platform::Error> QVRDataStore::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::optional<platform::Error> QVRDataStore::lastSaveError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSaveError;
}

QString QVRDataStore::updatedKey() const
{
    return QVRDefaultsKeys::dataStoreUpdated(identifier());
}

void QVRDataStore::registerCurrentVersion()
{
    // The record only ever rises: with current 12 and recorded 15 it stays 15.
    if (currentVersion() > previousVersion())
        QVRDefaultsKeys::set(sharedDefaults(), QVRDefaultsKeys::LastInstalledVersion,
                             qint64(currentVersion()));
}

bool QVRDataStore::saveData()
{
    // A child saves only its own context; the observer carries that save on to the root.
    if (m_parentStore)
        return saveData(platform::Notification{});
    bool ok = true;
    // Every child is asked, even after a failure, because requestSave() is evaluated before ok;
    // their changes reach the root's context before the root itself saves.
    for (const auto& child : childStores())
        ok = child->requestSave() && ok;
    return saveData(platform::Notification{}) && ok;
}

bool QVRDataStore::saveData(const platform::Notification& notification)
{
    (void)notification;
    // A store that failed to open reports failure.
    if (!m_context)
        return false;
    bool ok = true;
    m_context->performAndWait([&] {
        // Nothing to save counts as success, and no stamp is written.
        if (!m_context->hasChanges())
            return;
        platform::Error error;
        // Starts true so a save that sets off no root write counts as success.
        t_chainedSaveSucceeded = true;
        if (m_context->save(&error)) {
            // One date for both, so this store's own save never makes it
            // refresh.
            const double date = platform::now();
            sharedDefaults().set(updatedKey(), date);
            // Other processes learn from the stamp that the store changed; held
            // back, it could also land over a later stamp of theirs.
            sharedDefaults().synchronize();
            m_refreshDate = date;
            // A child whose context saved but whose root write failed reports failure, with the
            // root's last save error kept as the reason.
            ok = t_chainedSaveSucceeded;
            std::optional<platform::Error> reason;
            if (!ok && m_parentStore)
                reason = m_parentStore->lastSaveError();
            std::lock_guard lock(m_mutex);
            m_lastSaveError = reason;
        } else {
            platform::log(QStringLiteral("Error in saveData: %1 %2")
                              .arg(error.localizedDescription, describe(error.userInfo)));
            // A failed save also records a fatal error for error() to report.
            fatalErrorWithDescription(QStringLiteral("There was an error saving your data"));
            ok = false;
            std::lock_guard lock(m_mutex);
            m_lastSaveError = error;
        }
        // Reset afterwards so later saves on this thread start from true.
        t_chainedSaveSucceeded = true;
    });
    return ok;
}

bool QVRDataStore::requestSave()
{
    // Without a delegate, or when it declines, nothing is saved and the result is success.
    if (m_delegate && m_delegate->dataStoreShouldSave(this))
        return saveData();
    return true;
}

bool QVRDataStore::inUse()
{
    return m_delegate && m_delegate->dataStoreInUse(this);
}

bool QVRDataStore::refreshObjects(bool force)
{
    // A store in use is not refreshed, and its delegate is not told.
    if (inUse())
        return false;
    // The stamp may come from another process's save.
    sharedDefaults().synchronize();
    const std::optional<double> stamp = stampValue(sharedDefaults().object(updatedKey()));
    // With a refresh date of 100.0 and a stamp of 130.5 a refresh is wanted; a missing or
    // ill-typed stamp wants one only when forced, though refresh() still checks the data version.
    return refresh(force || (stamp && refreshDate() < *stamp));
}

bool QVRDataStore::refreshObjectsIfWrittenElsewhere()
{
    if (inUse())
        return false;
    return refresh(false);
}

bool QVRDataStore::refresh(bool wanted)
{
    bool refreshed = false;
    // writtenElsewhere() is asked first on every call, since it also records the version just
    // seen.
    if (writtenElsewhere()) {
        // Rows changed, added or deleted under every context of the process:
        // the root's copies are as old as this store's, and a child
        // refreshed alone would read them again.
        refreshAllObjects();
        refreshed = true;
    } else if (wanted) {
        refreshUnchangedObjects();
        refreshed = true;
    }
    // The delegate hears of every refresh attempt, with whether anything was refreshed.
    if (m_delegate)
        m_delegate->dataStoreRefreshed(this, refreshed);
    return refreshed;
}

platform::PersistentStoreCoordinator* QVRDataStore::rootCoordinator() const
{
    const QVRDataStore* store = this;
    while (store->m_parentStore)
        store = store->m_parentStore;
    return store->m_coordinator.get();
}

bool QVRDataStore::writtenElsewhere()
{
    platform::PersistentStoreCoordinator* coordinator = rootCoordinator();
    // Waits for a batch of background work in progress, as a save does (the
    // prune's and the index's batches are small): a look skipped while one
    // held the connection left another program's notes unseen until the
    // next look, a minute later.
    const qint64 version = coordinator ? coordinator->dataVersion() : -1;
    // A store without a coordinator never sees a change.
    if (version < 0)
        return false;
    // The seen version is swapped for the current one, so each store reports a given change once:
    // seen 7 and version 9 gives true, and the next look at 9 gives false; a seen value below zero
    // only sets the baseline.
    const qint64 seen = m_fileVersion.exchange(version);
    return seen >= 0 && seen != version;
}

bool QVRDataStore::refreshAllObjects()
{
    // Goes to the root, which refreshes itself and each child not in use.
    if (m_parentStore)
        return m_parentStore->refreshAllObjects();
    if (inUse())
        return false;
    bool refreshed = refreshUnchangedObjects();
    for (const auto& child : childStores()) {
        if (!child->inUse())
            refreshed = child->refreshUnchangedObjects() || refreshed;
    }
    return refreshed;
}

bool QVRDataStore::refreshUnchangedObjects()
{
    // Null means every registered object; the refresh date moves on even when nothing was
    // refreshed.
    const int refreshed = refreshUnchanged(nullptr);
    m_refreshDate = platform::now();
    return refreshed > 0;
}

bool QVRDataStore::refreshObjectsWithIDs(const std::vector<platform::ObjectID>& ids)
{
    if (m_parentStore)
        return m_parentStore->refreshObjectsWithIDs(ids);
    if (ids.empty() || inUse())
        return false;
    // Duplicate IDs collapse in the set.
    const QSet<platform::ObjectID> only(ids.begin(), ids.end());
    bool refreshed = refreshUnchanged(&only) > 0;
    for (const auto& child : childStores()) {
        if (!child->inUse())
            refreshed = child->refreshUnchanged(&only) > 0 || refreshed;
    }
    return refreshed;
}

int QVRDataStore::refreshUnchanged(const QSet<platform::ObjectID>* only)
{
    int refreshed = 0;
    if (!m_context)
        return refreshed;
    // The registered objects are read on the context's own queue too:
    // another thread may be inserting into it.
    m_context->performAndWait([&] {
        // A few records (a batch another context saved) are looked up rather
        // than found among everything the context holds.
        std::vector<platform::ManagedObject*> objects;
        if (only) {
            for (const platform::ObjectID& id : *only) {
                if (platform::ManagedObject* object = m_context->registeredObject(id))
                    objects.push_back(object);
            }
        } else {
            objects = m_context->registeredObjects();
        }
        for (platform::ManagedObject* object : objects) {
            // Objects with unsaved changes or pending deletion are skipped, so a refresh never
            // drops edits.
            if (object->hasChanges() || object->isDeleted())
                continue;
            m_context->refresh(object, false);
            ++refreshed;
        }
    });
    return refreshed;
}

std::unique_ptr<platform::ManagedObjectContext> QVRDataStore::temporaryContext()
{
    if (!m_context)
        return nullptr;
    auto context = std::make_unique<platform::ManagedObjectContext>(platform::ConcurrencyType::PrivateQueue);
    // The caller owns the context; its save lands in this store's context, not in the file.
    context->setParentContext(m_context.get());
    return context;
}

bool QVRDataStore::saveTemporaryContext(platform::ManagedObjectContext* context, bool commit)
{
    if (!context)
        return false;
    bool result = false;
    context->performAndWait([&] {
        if (!context->hasChanges())
            return;
        // Copies of these elsewhere in the process are out of date once it
        // is saved; the others are not.
        std::vector<platform::ObjectID> changed = context->deletedObjectIDs();
        for (const platform::ManagedObject* object : context->updatedObjects())
            changed.push_back(object->objectID());
        platform::Error error;
        if (!context->save(&error)) {
            platform::log(QStringLiteral("Error in saveTemporaryContext: %1 %2")
                              .arg(error.localizedDescription, describe(error.userInfo)));
            return;
        }
        result = true;
        // With commit the change goes on through this store's save, then copies of the changed
        // objects are refreshed across the tree; the result still reflects only the temporary
        // context's save.
        if (commit) {
            saveData();
            refreshObjectsWithIDs(changed);
        }
    });
    return result;
}

bool QVRDataStore::deleteFromFile(const std::vector<platform::ObjectID>& ids)
{
    // Only the root holds the coordinator, so the call goes up.
    if (m_parentStore)
        return m_parentStore->deleteFromFile(ids);
    // Nothing to delete counts as success.
    if (ids.empty())
        return true;
    if (!m_coordinator)
        return false;
    // The rows are deleted through the coordinator alone, without any context's save.
    platform::StoreChanges changes;
    changes.deleted = ids;
    platform::Error error;
    if (!m_coordinator->write(changes, &error)) {
        platform::log(QStringLiteral("Error in deleteFromFile: %1 %2")
                          .arg(error.localizedDescription, describe(error.userInfo)));
        return false;
    }
    return true;
}

void QVRDataStore::didDeleteFromFile(const std::vector<platform::ObjectID>& ids)
{
    if (m_parentStore) {
        m_parentStore->didDeleteFromFile(ids);
        return;
    }
    if (ids.empty())
        return;
    // As after any save: what was read of the file before is read again.
    QStringList deleted;
    deleted.reserve(qsizetype(ids.size()));
    for (const platform::ObjectID& id : ids)
        deleted << id.uriRepresentation();
    // The notice carries the deleted objects' URIs with empty inserted and updated lists, and is
    // sent as coming from the coordinator.
    platform::NotificationCenter::defaultCenter().post(platform::ContextDidSaveNotification,
                                                       m_coordinator.get(),
                                                       {{QStringLiteral("inserted"), QStringList()},
                                                        {QStringLiteral("updated"), QStringList()},
                                                        {QStringLiteral("deleted"), deleted}});
    refreshObjectsWithIDs(ids);
}

void QVRDataStore::holdBackgroundWork()
{
    // Goes up to the root, which passes it to its coordinator when it has one.
    if (m_parentStore)
        m_parentStore->holdBackgroundWork();
    else if (m_coordinator)
        m_coordinator->holdBackgroundWork();
}

void QVRDataStore::close()
{
    // Closing the root forgets every live child; a child removes only itself from its parent's
    // live list, while m_everyChild still lets the destructor detach it.
    if (!m_parentStore) {
        std::lock_guard lock(m_mutex);
        m_childStores.clear();
        return;
    }
    QVRDataStore* parent = m_parentStore;
    std::lock_guard lock(parent->m_mutex);
    std::erase_if(parent->m_childStores, [this](const auto& child) { return child.get() == this; });
}

QString QVRDataStore::supportURL()
{
    return QStringLiteral("https://quillary.quorvane.com/support/quillary-mac/");
}

QString QVRDataStore::defaultRecoverySuggestion()
{
    return QStringLiteral("If you continue to see this error, please try deleting and reinstalling the app, "
                          "or visit %1 for help.")
        .arg(supportURL());
}

void QVRDataStore::fatalErrorWithDescription(const QString& description, const QString& suggestion,
                                             const QString& reason, const QString& path)
{
    const QString localizedDescription = QVRLocalizedString(description);
    // Only a null suggestion gets the default text; an empty but non-null one stays empty.
    const QString localizedSuggestion =
        QVRLocalizedString(suggestion.isNull() ? defaultRecoverySuggestion() : suggestion);
    platform::Error error;
    error.domain = ErrorDomain;
    error.code = 100;
    error.localizedDescription = localizedDescription;
    error.recoverySuggestion = localizedSuggestion;
    error.userInfo = {{QStringLiteral("NSLocalizedDescription"), localizedDescription},
                      {QStringLiteral("NSLocalizedRecoverySuggestion"), localizedSuggestion}};
    // The failure reason and file path are added only when given.
    if (!reason.isEmpty())
        error.userInfo.insert(QStringLiteral("NSLocalizedFailureReason"), reason);
    if (!path.isEmpty())
        error.userInfo.insert(QStringLiteral("NSFilePath"), path);
    // The last fatal error wins; error() reads it from other threads under the same lock.
    std::lock_guard lock(m_mutex);
    m_error = error;
}

std::vector<platform::ManagedObject*> QVRDataStore::objectsWithUUID(platform::ManagedObjectContext* context,
                                                                    const QString& entityName,
                                                                    const QString& uuid, int limit,
                                                                    platform::Error* error)
{
    // A null context or null uuid gives no result; an empty but non-null uuid is still fetched.
    if (!context || uuid.isNull())
        return {};
    platform::FetchRequest request;
    request.entityName = entityName;
    request.predicate = platform::Predicate::parse(QStringLiteral("uuid == %@"), {uuid});
    request.fetchLimit = limit;
    return context->fetch(request, error);
}

platform::ManagedObject* QVRDataStore::noteWithUUID(platform::ManagedObjectContext* context,
                                                    const QString& uuid, platform::Error* error)
{
    const auto notes = objectsWithUUID(context, QVRNoteEntityName, uuid, 1, error);
    // The first match of a fetch limited to one, or null when none matched or the fetch failed.
    return notes.empty() ? nullptr : notes.front();
}
