/*
 * Keeps a working set of record objects over a persistent store coordinator or over a parent
 * context, tracks their inserts, edits and deletions, and lays those unsaved changes over what
 * fetches read from below. Each level of a context chain reads rows from its coordinator, or asks
 * its parent on the parent's queue, and then overlays its own changes, so a child sees the store
 * plus every unsaved change above it. Work runs on a queue: main-queue contexts hand blocks to
 * MainQueue, others queue them to one worker thread started on first use, and performAndWait marks
 * the running thread as owner so isOnQueue holds inside a block. The registry holds one object per
 * ObjectID in id order; m_changed holds every object touched since the last save; m_deletedKeys
 * holds ids deleted without ever getting an object. Saving turns these into StoreChanges and
 * either writes them through the coordinator or gives them to the parent's acceptChildChanges,
 * then posts a did-save notification.
 */
#include "platform/data/ManagedObjectContext.h"

#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/NotificationCenter.h"
#include "platform/data/MainQueue.h"
#include "platform/data/ManagedObjectModel.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/predicate/Predicate.h"

#include <QCoreApplication>

#include <algorithm>
#include <future>
#include <utility>

namespace platform {

// Posted by didSave with id strings, and by processPendingChanges with object pointers; observers
// subscribe by this string, as fetchAhead does.
const QString ContextDidSaveNotification = QStringLiteral("NSManagedObjectContextDidSaveNotification");
const QString ContextObjectsDidChangeNotification =
    QStringLiteral("NSManagedObjectContextObjectsDidChangeNotification");

namespace {

const QString ErrorDomain = QStringLiteral("QuillaryStore");

// The main queue is Qt's event loop when there is one; without an application
// object (tools, tests) it behaves like a private queue.
bool hasEventLoop()
{
    return QCoreApplication::instance() != nullptr;
}

// Keeps only the entries of `values` that name a non-transient attribute of `entity`; a null
// entity, or keys the entity does not declare, keep nothing. Example: {title, width (transient),
// junk} gives {title}.
QVariantMap storedValues(const EntityDescription* entity, const QVariantMap& values)
{
    QVariantMap stored;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const AttributeDescription* attribute = entity ? entity->attribute(it.key()) : nullptr;
        if (attribute && !attribute->transient)
            stored.insert(it.key(), it.value());
    }
    return stored;
}

// Wraps each pointer in a QVariant in the same order, for a notification's userInfo.
QVariantList objectList(const std::vector<ManagedObject*>& objects)
{
    QVariantList list;
    list.reserve(qsizetype(objects.size()));
    for (auto* object : objects)
        list << QVariant::fromValue(object);
    return list;
}

} // namespace

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type) : m_type(type)
{
    // Main-queue contexts are made on the main thread; making the dispatcher
    // there too keeps its setup ordered before any use from other threads.
    if (type == ConcurrencyType::MainQueue && hasEventLoop())
        MainQueue::instance();
}

// m_stopping is set under the mutex so the worker's wait predicate sees it; the worker still runs
// everything already queued before it returns, so the join waits for that work. Blocks posted to
// MainQueue are not joined here; perform guards those with m_alive.
ManagedObjectContext::~ManagedObjectContext()
{
    {
        std::lock_guard lock(m_workMutex);
        m_stopping = true;
    }
    m_workCondition.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void ManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    // Only a context with its own coordinator reads and writes the store; one without goes through
    // m_parent for every read and save.
    m_coordinator = std::move(coordinator);
}

PersistentStoreCoordinator* ManagedObjectContext::persistentStoreCoordinator() const
{
    // Gives the coordinator of this context or of the nearest ancestor that has one.
    return rootCoordinator();
}

void ManagedObjectContext::setParentContext(ManagedObjectContext* parent)
{
    // Kept as a plain pointer: the parent has to stay valid for as long as this context reads or
    // saves through it.
    m_parent = parent;
}

PersistentStoreCoordinator* ManagedObjectContext::rootCoordinator() const
{
    // A context's own coordinator wins over any parent's; a chain with none gives null, which
    // model(), insert and fetch treat as having no store.
    if (m_coordinator)
        return m_coordinator.get();
    return m_parent ? m_parent->rootCoordinator() : nullptr;
}

const ManagedObjectModel* ManagedObjectContext::model() const
{
    auto* coordinator = rootCoordinator();
    return coordinator ? &coordinator->model() : nullptr;
}

bool ManagedObjectContext::isOnQueue() const
{
    // inBlock is true only while a performAndWait on this context is running on the calling
    // thread; the depth counts nested blocks and the owner is put back when each one ends.
    const bool inBlock = m_queueDepth.load() > 0 && m_queueOwner.load() == std::this_thread::get_id();
    // A main-queue context is also on its queue anywhere on the main thread, inside a block or
    // not.
    if (m_type == ConcurrencyType::MainQueue)
        return inBlock || isMainThread();
    return inBlock;
}

void ManagedObjectContext::performAndWait(const std::function<void()>& fn)
{
    // Off the main thread, a main-queue context hands the block to MainQueue and waits until it
    // has run, instead of running it on the calling thread.
    if (m_type == ConcurrencyType::MainQueue && hasEventLoop() && !isMainThread()) {
        MainQueue::instance().postAndWait(fn);
        return;
    }
    // m_queueLock keeps blocks from different threads from running at the same time on this
    // context.
    std::lock_guard lock(m_queueLock);
    // Saving and putting back the previous owner, together with the depth, leaves isOnQueue right
    // after a nested block returns.
    const auto previousOwner = m_queueOwner.exchange(std::this_thread::get_id());
    ++m_queueDepth;
    fn();
    --m_queueDepth;
    m_queueOwner.store(previousOwner);
}

void ManagedObjectContext::perform(std::function<void()> fn)
{
    if (m_type == ConcurrencyType::MainQueue && hasEventLoop()) {
        // Dropped if the context is gone by the time the main loop gets to it.
        MainQueue::instance().post([this, alive = std::weak_ptr<int>(m_alive), fn = std::move(fn)] {
            if (alive.lock())
                performAndWait(fn);
        });
        return;
    }
    // Without an event loop, or for a private-queue context, fn is queued and run in order on this
    // context's worker thread, one job at a time.
    std::lock_guard lock(m_workMutex);
    m_work.push_back(std::move(fn));
    // Once started the worker stays joinable until the destructor joins it, so at most one worker
    // thread exists per context.
    if (!m_worker.joinable())
        m_worker = std::thread([this] { workerLoop(); });
    m_workCondition.notify_one();
}

void ManagedObjectContext::workerLoop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_workMutex);
            // The predicate guards against spurious wakeups, and since m_work and m_stopping
            // change only under m_workMutex, no notification is lost between the check and the
            // wait.
            m_workCondition.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty())
                return; // stopping, and everything queued has run
            job = std::move(m_work.front());
            m_work.pop_front();
        }
        // The job runs after the mutex is released, so it can itself call perform; performAndWait
        // makes the worker thread the queue owner for the job's duration.
        performAndWait(job);
    }
}

// Objects and contexts are not locked: using one off its queue is a race.
#define QUILLARY_ASSERT_ON_QUEUE() Q_ASSERT_X(isOnQueue(), Q_FUNC_INFO, "context used off its queue")

// Builds an object with the entity's factory, ties it to id, entity and this context, and inserts
// it into the registry with `at` as the hint, which is exact when `at` is the lower bound of id.
// Callers call it only after finding no entry for id, and set the object's load and change state
// themselves.
ManagedObjectContext::Registry::iterator ManagedObjectContext::registerObject(const ObjectID& id,
                                                                              const EntityDescription* entity,
                                                                              Registry::iterator at)
{
    auto object = entity->factory();
    object->m_objectID = id;
    object->m_entity = entity;
    object->m_values.setEntity(entity);
    object->m_context = this;
    return m_registry.emplace_hint(at, std::move(object));
}

ManagedObject* ManagedObjectContext::registerObject(const ObjectID& id, const EntityDescription* entity)
{
    // lower_bound gives the exact place id goes, so the insertion needs no further search.
    return registerObject(id, entity, m_registry.lower_bound(id))->get();
}

ManagedObject* ManagedObjectContext::insert(const QString& entityName)
{
    QUILLARY_ASSERT_ON_QUEUE();
    auto* coordinator = rootCoordinator();
    // With no coordinator or an unknown entity name nothing is registered: the failure is only
    // logged and the caller gets null.
    const EntityDescription* entity = coordinator ? coordinator->model().entity(entityName) : nullptr;
    if (!entity) {
        log(QStringLiteral("Cannot insert a record of unknown kind %1").arg(entityName));
        return nullptr;
    }
    // The id comes from the root coordinator, also when this is a child context.
    auto* object = registerObject(coordinator->newObjectID(entityName), entity);
    // Only attributes with a valid default get a value; the rest stay absent rather than holding
    // an invalid QVariant.
    for (const auto& attribute : entity->attributes) {
        if (attribute.defaultValue.isValid())
            object->m_values.insert(attribute.name, attribute.defaultValue);
    }
    // An inserted object is loaded from the start; m_inserted keeps noteChanged from listing it as
    // updated and makes insertedObjects return it.
    object->m_fault = false;
    object->m_inserted = true;
    m_changed.emplace(object->m_objectID, object);
    m_pendingInserted.push_back(object);
    // Runs after the defaults and flags are set, so the object sees its default values here.
    object->awakeFromInsert();
    return object;
}

void ManagedObjectContext::remove(ManagedObject* object)
{
    QUILLARY_ASSERT_ON_QUEUE();
    // Null, an object of another context, or one already deleted changes nothing, so a repeated
    // delete queues nothing twice.
    if (!object || object->m_context != this || object->m_deleted)
        return;
    object->m_deleted = true;
    // Deleting drops the object's pending edits: only the deletion itself is left to save.
    object->m_changedKeys.clear();
    m_changed.emplace(object->m_objectID, object);
    m_pendingDeleted.push_back(object);
}

void ManagedObjectContext::removeObjectsWithIDs(const std::vector<ObjectID>& ids)
{
    QUILLARY_ASSERT_ON_QUEUE();
    // A registered id is deleted through its object; an unregistered id of a known entity is only
    // recorded in m_deletedKeys, so deleting many records needs no objects; ids of unknown
    // entities are ignored.
    for (const ObjectID& id : ids) {
        if (auto found = m_registry.find(id); found != m_registry.end())
            remove(found->get());
        else if (model() && model()->entity(id.entity))
            m_deletedKeys.insert(id);
    }
}

std::vector<ObjectID> ManagedObjectContext::deletedObjectIDs() const
{
    // objectWithID takes an id out of m_deletedKeys when it makes its object, which keeps these
    // two sources from naming the same record.
    std::vector<ObjectID> ids(m_deletedKeys.begin(), m_deletedKeys.end());
    for (const ManagedObject* object : deletedObjects())
        ids.push_back(object->objectID());
    return ids;
}

// Records an edited object: emplace leaves an id already in m_changed as it is, and m_updated
// keeps a second edit from queuing the object again until didSave or refresh clears it. Inserted
// objects are never queued as updated.
void ManagedObjectContext::noteChanged(ManagedObject* object)
{
    m_changed.emplace(object->m_objectID, object);
    if (object->m_inserted || object->m_updated)
        return;
    object->m_updated = true;
    m_pendingUpdated.push_back(object);
}

bool ManagedObjectContext::hasChanges() const
{
    // Pending queues and key deletions count as changes on their own; otherwise some object in
    // m_changed has to report changes itself.
    if (!m_pendingInserted.empty() || !m_pendingDeleted.empty() || !m_deletedKeys.empty())
        return true;
    for (const auto& [id, object] : m_changed) {
        if (object->hasChanges())
            return true;
    }
    return false;
}

std::vector<ManagedObject*> ManagedObjectContext::insertedObjects() const
{
    std::vector<ManagedObject*> objects;
    for (const auto& [id, object] : m_changed) {
        if (object->m_inserted && !object->m_deleted)
            objects.push_back(object);
    }
    return objects;
}

std::vector<ManagedObject*> ManagedObjectContext::updatedObjects() const
{
    std::vector<ManagedObject*> objects;
    for (const auto& [id, object] : m_changed) {
        // An object counts as updated only when it is neither inserted nor deleted and still has
        // at least one changed key.
        if (!object->m_inserted && !object->m_deleted && !object->m_changedKeys.isEmpty())
            objects.push_back(object);
    }
    return objects;
}

std::vector<ManagedObject*> ManagedObjectContext::deletedObjects() const
{
    std::vector<ManagedObject*> objects;
    for (const auto& [id, object] : m_changed) {
        // A deleted object is listed only while it still reports changes, which its saved deletion
        // no longer does once didSave has run.
        if (object->m_deleted && object->hasChanges())
            objects.push_back(object);
    }
    return objects;
}

std::vector<ManagedObject*> ManagedObjectContext::registeredObjects() const
{
    std::vector<ManagedObject*> objects;
    objects.reserve(m_registry.size());
    for (const auto& object : m_registry)
        objects.push_back(object.get());
    return objects;
}

ManagedObject* ManagedObjectContext::registeredObject(const ObjectID& id) const
{
    const auto found = m_registry.find(id);
    return found == m_registry.end() ? nullptr : found->get();
}

// Turns the queued inserts, updates and deletes into one objects-did-change notification holding
// object pointers; with all three queues empty nothing is posted. The queues are cleared before
// posting, so changes an observer makes go into the next batch rather than this one.
void ManagedObjectContext::processPendingChanges()
{
    if (m_pendingInserted.empty() && m_pendingUpdated.empty() && m_pendingDeleted.empty())
        return;
    QVariantMap userInfo{
        {QStringLiteral("inserted"), objectList(m_pendingInserted)},
        {QStringLiteral("updated"), objectList(m_pendingUpdated)},
        {QStringLiteral("deleted"), objectList(m_pendingDeleted)},
    };
    m_pendingInserted.clear();
    m_pendingUpdated.clear();
    m_pendingDeleted.clear();
    NotificationCenter::defaultCenter().post(ContextObjectsDidChangeNotification, this, userInfo);
}

// Gives what this context sees for id: nothing when deleted by key or as an object; a loaded
// object's own stored values; otherwise what valuesBelow finds. A child's valuesBelow calls this
// on its parent, so unsaved values of the parent reach the child.
std::optional<QVariantMap> ManagedObjectContext::visibleValues(const ObjectID& id)
{
    if (m_deletedKeys.contains(id))
        return std::nullopt;
    if (auto found = m_registry.find(id); found != m_registry.end()) {
        ManagedObject* object = found->get();
        if (object->m_deleted)
            return std::nullopt;
        if (!object->m_fault) {
            QVariantMap values = object->m_values.storedValues();
            if (!object->m_unloadedKeys.isEmpty()) {
                // What this context never read comes from below, without
                // being kept here.
                if (const auto below = valuesBelow(id)) {
                    for (const auto& key : object->m_unloadedKeys) {
                        if (const auto value = below->constFind(key); value != below->constEnd())
                            values.insert(key, *value);
                    }
                }
            }
            return values;
        }
    }
    return valuesBelow(id);
}

std::optional<QVariantMap> ManagedObjectContext::valuesBelow(const ObjectID& id)
{
    // With a coordinator the row is read from the store at this context's m_staleness; otherwise
    // the parent answers on its own queue. No coordinator and no parent gives nothing, which
    // callers take as a record that is gone.
    if (m_coordinator)
        return m_coordinator->rowValues(id, m_staleness);
    if (!m_parent)
        return std::nullopt;
    std::optional<QVariantMap> values;
    // performAndWait returns only after the block has run, so `values` is set by the time it is
    // returned.
    m_parent->performAndWait([&] { values = m_parent->visibleValues(id); });
    return values;
}

// Reads the keys a partial fetch left out. The list is emptied before the read, so a second call,
// or one made while this runs, finds nothing left to load; keys missing from the row stay absent.
void ManagedObjectContext::loadUnloadedKeys(ManagedObject* object)
{
    if (object->m_unloadedKeys.isEmpty())
        return;
    const QStringList keys = std::exchange(object->m_unloadedKeys, QStringList());
    const auto values = valuesBelow(object->m_objectID);
    if (!values) {
        // Removed underneath since the fetch: as when a fault is filled, the
        // object is deleted without that being a change of this context's,
        // and an edit brings it back.
        log(QStringLiteral("Record %1 is no longer in the store")
                .arg(object->m_objectID.uriRepresentation()));
        // An object this context inserted or already deleted keeps its own state; only a saved,
        // live record becomes deleted.
        if (!object->m_inserted && !object->m_deleted) {
            object->m_deleted = true;
            object->m_deletionSaved = true;
            object->m_vanished = true;
        }
    } else {
        for (const auto& key : keys) {
            if (const auto value = values->constFind(key); value != values->constEnd())
                object->m_values.insert(key, *value);
        }
    }
    object->didLoadValues(keys);
}

// True only when that one object got its first-line value.
bool ManagedObjectContext::loadFirstLine(ManagedObject* object, const FirstLineKey& firstLine)
{
    return loadFirstLines({object}, firstLine) == 1;
}

// Fills firstLine.key for loaded objects of this context that have not read firstLine.sourceKey,
// in one fetch by key. Only objects of the entity of the first such object are taken; null
// objects, objects of other contexts, faults and objects of other entities are skipped. Returns
// how many objects got a value.
qsizetype ManagedObjectContext::loadFirstLines(const std::vector<ManagedObject*>& objects,
                                               const FirstLineKey& firstLine)
{
    QUILLARY_ASSERT_ON_QUEUE();
    std::vector<ManagedObject*> unread;
    for (ManagedObject* object : objects) {
        if (object && object->m_context == this && !object->m_fault &&
            object->m_unloadedKeys.contains(firstLine.sourceKey) &&
            (unread.empty() || object->m_entity == unread.front()->m_entity))
            unread.push_back(object);
    }
    if (unread.empty())
        return 0;
    // Sorting by key brings repeats of the same object next to each other for std::unique, and
    // gives the sorted key list that overlayChanges searches with binary_search.
    std::sort(unread.begin(), unread.end(), [](const ManagedObject* a, const ManagedObject* b) {
        return a->m_objectID.key < b->m_objectID.key;
    });
    unread.erase(std::unique(unread.begin(), unread.end()), unread.end());
    FetchRequest request;
    request.entityName = unread.front()->m_objectID.entity;
    std::vector<qint64> keys;
    keys.reserve(unread.size());
    for (const ManagedObject* object : unread)
        keys.push_back(object->m_objectID.key);
    request.keys = std::move(keys);
    // Only the first lines are wanted: every stored value stays in the file.
    for (const AttributeDescription& attribute : unread.front()->m_entity->attributes) {
        if (!attribute.transient)
            request.deferredKeys << attribute.name;
    }
    request.firstLines = {firstLine};
    RowMap rows;
    // visibleRows lays the unsaved changes of this context and its parents over the store; when it
    // fails no error detail is kept and nothing is filled.
    if (!visibleRows(request, &rows, nullptr))
        return 0;
    qsizetype filled = 0;
    for (ManagedObject* object : unread) {
        const auto found = rows.find(object->m_objectID);
        if (found == rows.end())
            continue;
        ObjectValues row;
        row.setEntity(object->m_entity);
        // The slot form of the row is taken when present and moved, since each row is used only
        // once.
        if (!found->second.slotValues.isEmpty())
            row = std::move(found->second.slotValues);
        else
            row = found->second.values;
        // A context above holding the record changed gives its text instead.
        if (const QVariant* value = row.find(firstLine.key)) {
            object->m_values.insert(firstLine.key, *value);
            ++filled;
        }
    }
    return filled;
}

void ManagedObjectContext::fulfillFault(ManagedObject* object)
{
    if (!object->m_fault)
        return;
    auto values = visibleValues(object->m_objectID);
    // The fault flag is cleared before anything else, so the object ends up loaded whatever the
    // read gives, and awakeFromFetch runs once per fault.
    object->m_fault = false;
    object->m_unloadedKeys.clear();
    if (!values) {
        // Removed underneath (pruned through another context, or by another
        // process): the object is deleted, and that deletion is no change of
        // this context's. An edit brings it back (see setValue).
        log(QStringLiteral("Record %1 is no longer in the store")
                .arg(object->m_objectID.uriRepresentation()));
        object->m_values.clear();
        object->m_deleted = true;
        object->m_deletionSaved = true;
        object->m_vanished = true;
    } else {
        object->m_values = *values;
    }
    // Runs for a vanished object too, which then has no values.
    object->awakeFromFetch();
}

ManagedObject* ManagedObjectContext::objectWithID(const ObjectID& id)
{
    Registry::iterator next = m_registry.end();
    return objectWithID(id, &next);
}

// `next` is a cursor kept by the caller across ids that come in ascending order; on return it
// points just after id's entry. Example: the registry holds 3, 5 and 8 and the cursor is at 5; for
// id 8 one step reaches 8, 5 < 8 confirms the place, and the cursor moves to the end.
ManagedObject* ManagedObjectContext::objectWithID(const ObjectID& id, Registry::iterator* next)
{
    // Where `id` is or goes: a few entries on from the last id's place (most
    // fetches read records the registry holds one after the other, or none
    // of), else by a search.
    Registry::iterator at = *next;
    constexpr int Steps = 4;
    for (int step = 0; step < Steps && at != m_registry.end() && (*at)->objectID() < id; ++step)
        ++at;
    // `placed` holds only when `at` is exactly the lower bound of id, checked on both sides, so a
    // cursor that is stale or already past id falls back to a full search.
    const bool placed = (at == m_registry.end() || !((*at)->objectID() < id)) &&
                        (at == m_registry.begin() || (*std::prev(at))->objectID() < id);
    if (!placed)
        at = m_registry.lower_bound(id);
    if (at != m_registry.end() && (*at)->objectID() == id) {
        *next = std::next(at);
        return at->get();
    }
    const ManagedObjectModel* objectModel = model();
    const EntityDescription* entity = objectModel ? objectModel->entity(id.entity) : nullptr;
    // Ids of unknown entities give null and register nothing.
    if (!entity)
        return nullptr;
    // A new object goes in at its exact place and is left for the caller to load, as
    // objectsForRows and existingObject do.
    const Registry::iterator made = registerObject(id, entity, at);
    *next = std::next(made);
    ManagedObject* object = made->get();
    if (m_deletedKeys.erase(id)) {
        // Deleted by key before it had an object: it comes as a deletion of
        // this context's, as remove() would have made it.
        object->m_fault = false;
        object->m_deleted = true;
        m_changed.emplace(id, object);
        m_pendingDeleted.push_back(object);
    }
    return object;
}

// Unlike objectWithID, succeeds only for a record that exists: a loaded registered object is
// returned directly, a registered fault only when visibleValues finds its record, and an
// unregistered id is read, registered and loaded. A registered deleted object, or a record not
// found, gives null and, when `error` is given, an error.
ManagedObject* ManagedObjectContext::existingObject(const ObjectID& id, Error* error)
{
    if (auto found = m_registry.find(id); found != m_registry.end() && !(*found)->m_deleted) {
        ManagedObject* object = found->get();
        // A registered fault is returned still as a fault; the values read only confirm that the
        // record exists.
        if (!object->m_fault || visibleValues(id))
            return object;
    } else if (found == m_registry.end()) {
        if (auto values = visibleValues(id)) {
            if (ManagedObject* object = objectWithID(id)) {
                object->m_values = *values;
                object->m_unloadedKeys.clear();
                object->m_fault = false;
                object->awakeFromFetch();
                return object;
            }
        }
    }
    if (error)
        *error = Error{ErrorDomain,
                       133000,
                       QStringLiteral("The record %1 does not exist").arg(id.uriRepresentation()),
                       {},
                       {}};
    return nullptr;
}

// `rows` is kept in id order. Example: with rows 1, 2 and 5, id 7 goes at the end through the
// hint, while id 3 is found by a search; operator[] replaces any row already there under the same
// id.
void ManagedObjectContext::putRow(RowMap* rows, const ObjectID& id, VisibleRow&& row)
{
    // Rows mostly come in the order of their keys: each then goes at the
    // end without a search from the top.
    if (rows->empty() || rows->rbegin()->first < id)
        rows->emplace_hint(rows->end(), id, std::move(row));
    else
        (*rows)[id] = std::move(row);
}

// Lays this context's unsaved state over rows read below it. Key deletions remove rows of any
// entity. Each changed object of the requested entity, limited to request.keys when those are
// given (they must be sorted for binary_search), has its row removed if deleted, replaced by this
// context's values if they still match the predicate, and removed if they no longer match, even
// where the store's copy would match.
void ManagedObjectContext::overlayChanges(const FetchRequest& request, RowMap* rows) const
{
    for (const ObjectID& id : m_deletedKeys)
        rows->erase(id);
    for (const auto& [id, object] : m_changed) {
        if (id.entity != request.entityName || !object->hasChanges())
            continue;
        if (request.keys && !std::binary_search(request.keys->begin(), request.keys->end(), id.key))
            continue;
        if (object->m_deleted) {
            rows->erase(id);
            continue;
        }
        const QVariantMap values = object->m_values.storedValues();
        // No predicate matches everything; the predicate reads each key from the object's stored
        // values, so a missing key reads as an invalid QVariant.
        const bool matches = !request.predicate || request.predicate->evaluate(
                                                       [&](const QString& key) { return values.value(key); });
        if (matches)
            (*rows)[id] = VisibleRow{values, object->m_unloadedKeys};
        else
            rows->erase(id);
    }
}

// Each level reads from its coordinator or recurses into its parent on the parent's queue, then
// overlays its own changes, so the rows are the store with every level's unsaved changes on top,
// this context's last.
bool ManagedObjectContext::visibleRows(const FetchRequest& request, RowMap* rows, Error* error)
{
    if (m_coordinator) {
        auto stored =
            m_coordinator->fetchRows(request.entityName, request.predicate.get(), error, request.deferredKeys,
                                     request.firstLines, request.keys ? &*request.keys : nullptr, true);
        if (!stored)
            return false;
        rowsFromStored(request, std::move(*stored), rows);
    } else if (m_parent) {
        bool ok = false;
        m_parent->performAndWait([&] { ok = m_parent->visibleRows(request, rows, error); });
        if (!ok)
            return false;
    } else {
        if (error)
            *error = Error{ErrorDomain, 134060, QStringLiteral("The context has no store"), {}, {}};
        return false;
    }
    overlayChanges(request, rows);
    return true;
}

void ManagedObjectContext::rowsFromStored(const FetchRequest& request, std::vector<StoredRow>&& stored,
                                          RowMap* rows) const
{
    for (auto& row : stored) {
        // A loaded object keeps what this context already holds; what it
        // never read is taken from the row, as far as the fetch read it.
        auto found = m_registry.find(row.objectID);
        // Only loaded objects without changes are merged here; faults and changed objects take the
        // stored row as it is, and overlayChanges then replaces the rows of changed objects.
        if (found != m_registry.end() && !(*found)->m_fault && !(*found)->hasChanges()) {
            const ManagedObject* object = found->get();
            // The slot form is turned into a map so the key lookups below can find values in it.
            if (!row.slotValues.isEmpty())
                row.values = row.slotValues.toMap();
            VisibleRow visible{object->m_values.storedValues(), {}};
            // A key the object never read stays unread when this fetch skipped it too, and is
            // taken from the row when the fetch did read it.
            for (const auto& key : object->m_unloadedKeys) {
                if (row.unread.contains(key))
                    visible.unloaded << key;
                else if (const auto value = row.values.constFind(key); value != row.values.constEnd())
                    visible.values.insert(key, *value);
            }
            // First-line values are carried only for objects still missing the source key; an
            // object that holds the source text does not need them.
            for (const auto& firstLine : request.firstLines) {
                const auto value = row.values.constFind(firstLine.key);
                if (visible.unloaded.contains(firstLine.sourceKey) && value != row.values.constEnd())
                    visible.values.insert(firstLine.key, *value);
            }
            putRow(rows, row.objectID, std::move(visible));
        } else {
            putRow(rows, row.objectID,
                   VisibleRow{std::move(row.values), std::move(row.unread), std::move(row.slotValues)});
        }
    }
}

std::vector<ManagedObject*> ManagedObjectContext::fetch(const FetchRequest& request, Error* error)
{
    QUILLARY_ASSERT_ON_QUEUE();
    // Queued changes are announced before any rows are read, so observers see them first.
    processPendingChanges();
    const ManagedObjectModel* objectModel = model();
    const EntityDescription* entity = objectModel ? objectModel->entity(request.entityName) : nullptr;
    if (!entity) {
        if (error)
            *error = Error{ErrorDomain,
                           134060,
                           QStringLiteral("No such kind of record: %1").arg(request.entityName),
                           {},
                           {}};
        // Failure returns an empty list, the same as no matches; only `error` tells the two apart.
        return {};
    }
    RowMap rows;
    if (!visibleRows(request, &rows, error))
        return {};
    return objectsForRows(request, rows);
}

// Walks the rows in id order with one registry cursor, so each objectWithID mostly moves a few
// steps instead of searching. Only faults take their row's values; loaded objects keep what they
// hold, which rowsFromStored already built from.
std::vector<ManagedObject*> ManagedObjectContext::objectsForRows(const FetchRequest& request, RowMap& rows)
{
    std::vector<ManagedObject*> objects;
    objects.reserve(rows.size());
    Registry::iterator next = m_registry.begin();
    for (auto& [id, row] : rows) {
        ManagedObject* object = objectWithID(id, &next);
        if (!object)
            continue;
        if (object->m_fault) {
            if (!row.slotValues.isEmpty()) {
                // The object keeps the values as the read made them: no
                // copy of each that would leave the first behind as holes.
                object->m_values = std::move(row.slotValues);
                object->m_values.setEntity(object->m_entity);
            } else
                object->m_values = std::exchange(row.values, {});
            // These are the keys the fetch deferred; loadUnloadedKeys reads them later.
            object->m_unloadedKeys = std::move(row.unloaded);
            object->m_fault = false;
            object->awakeFromFetch();
        }
        objects.push_back(object);
    }
    // The limit is applied after sorting, so it keeps the first objects in sort order; every row
    // is still read and its object registered.
    sortObjects(objects, request.sortDescriptors);
    if (request.fetchLimit > 0 && objects.size() > size_t(request.fetchLimit))
        objects.resize(size_t(request.fetchLimit));
    return objects;
}

// A fetch started early on another thread for a context whose parent has a coordinator, and taken
// later by fetch(FetchAhead&).
class ManagedObjectContext::FetchAhead
{
public:
    struct Read
    {
        qint64 fileVersion = -1; // before the read: a write after it shows
        std::optional<std::vector<StoredRow>> rows;
    };
    FetchRequest request;
    // Set by any save after the read was asked for.
    std::shared_ptr<std::atomic<bool>> saved = std::make_shared<std::atomic<bool>>(false);
    // The observer shares `saved` through its own shared_ptr, so setting the flag does not depend
    // on how long the FetchAhead lives.
    ObserverToken saves;
    std::future<Read> reading;
};

// Only a context whose parent has a coordinator can read ahead; any other gets null and fetches
// normally. The save observer is added before the read starts, so any save from then on marks the
// read as possibly out of date.
std::shared_ptr<ManagedObjectContext::FetchAhead>
ManagedObjectContext::fetchAhead(const FetchRequest& request)
{
    QUILLARY_ASSERT_ON_QUEUE();
    if (!m_parent || !m_parent->m_coordinator)
        return nullptr;
    auto ahead = std::make_shared<FetchAhead>();
    ahead->request = request;
    ahead->saves = NotificationCenter::defaultCenter().addObserver(
        ContextDidSaveNotification, nullptr,
        [saved = ahead->saved](const Notification&) { saved->store(true); });
    // The file is read under the coordinator's own lock, not on the
    // parent's queue, which stays free meanwhile.
    ahead->reading = std::async(std::launch::async, [coordinator = m_parent->m_coordinator, request] {
        FetchAhead::Read read;
        read.fileVersion = coordinator->dataVersion();
        Error error;
        // A negative data version means no read is made, and the later fetch falls back to a
        // normal one.
        if (read.fileVersion >= 0)
            read.rows = coordinator->fetchRows(request.entityName, request.predicate.get(), &error,
                                               request.deferredKeys, request.firstLines,
                                               request.keys ? &*request.keys : nullptr, true);
        return read;
    });
    return ahead;
}

std::vector<ManagedObject*> ManagedObjectContext::fetch(FetchAhead& ahead, Error* error)
{
    QUILLARY_ASSERT_ON_QUEUE();
    // get() can be called only once, so a second take finds the future empty and does a normal
    // fetch.
    if (!ahead.reading.valid())
        return fetch(ahead.request, error); // taken already
    FetchAhead::Read read = ahead.reading.get();
    // The read is thrown away when it failed, when any context saved since the read was asked for,
    // or when the file's data version moved since the read began; a normal fetch then reads again.
    if (!read.rows || ahead.saved->load() || m_parent->m_coordinator->dataVersion() != read.fileVersion)
        return fetch(ahead.request, error);
    processPendingChanges();
    RowMap rows;
    // The parent turns the stored rows into rows through its own registry and adds its changes on
    // its queue, then this context adds its own: the same layering visibleRows makes.
    m_parent->performAndWait([&] {
        m_parent->rowsFromStored(ahead.request, std::move(*read.rows), &rows);
        m_parent->overlayChanges(ahead.request, &rows);
    });
    overlayChanges(ahead.request, &rows);
    return objectsForRows(ahead.request, rows);
}

// Finds only ids, within request.keyRange inclusive. Every changed id of the entity in range is
// dropped from what came from below and added back only when not deleted and still matching.
// Example: below gives [1, 4, 9]; this context deleted 4, edited 9 so it no longer matches and
// inserted a matching 12, so `dropped` is {4, 9, 12}, `added` is {12}, and the result is [1, 12].
bool ManagedObjectContext::visibleKeys(const FetchRequest& request, std::vector<ObjectID>* ids, Error* error)
{
    if (m_coordinator) {
        auto keys =
            m_coordinator->fetchKeys(request.entityName, request.predicate.get(), error, request.keyRange);
        if (!keys)
            return false;
        ids->reserve(keys->size());
        for (qint64 key : *keys)
            ids->push_back(ObjectID{request.entityName, key});
    } else if (m_parent) {
        bool ok = false;
        m_parent->performAndWait([&] { ok = m_parent->visibleKeys(request, ids, error); });
        if (!ok)
            return false;
    } else {
        if (error)
            *error = Error{ErrorDomain, 134060, QStringLiteral("The context has no store"), {}, {}};
        return false;
    }
    // This context's unsaved changes over what is below, as overlayChanges
    // makes them for rows.
    std::set<ObjectID> dropped(m_deletedKeys.begin(), m_deletedKeys.end());
    std::vector<ObjectID> added;
    for (const auto& [id, object] : m_changed) {
        if (id.entity != request.entityName || !object->hasChanges())
            continue;
        if (request.keyRange && (id.key < request.keyRange->first || id.key > request.keyRange->second))
            continue;
        dropped.insert(id);
        if (object->m_deleted)
            continue;
        const QVariantMap values = object->m_values.storedValues();
        if (!request.predicate ||
            request.predicate->evaluate([&](const QString& key) { return values.value(key); }))
            added.push_back(id);
    }
    // With nothing to drop, the list from below is returned as it came.
    if (dropped.empty())
        return true;
    std::erase_if(*ids, [&](const ObjectID& id) { return dropped.contains(id); });
    if (!added.empty()) {
        ids->insert(ids->end(), added.begin(), added.end());
        // The list is sorted again only when ids were added; removals alone keep the existing
        // order.
        std::sort(ids->begin(), ids->end());
    }
    return true;
}

// Returns ids only: no objects are made or registered for them.
std::vector<ObjectID> ManagedObjectContext::fetchObjectIDs(const FetchRequest& request, Error* error)
{
    QUILLARY_ASSERT_ON_QUEUE();
    processPendingChanges();
    const ManagedObjectModel* objectModel = model();
    if (!objectModel || !objectModel->entity(request.entityName)) {
        if (error)
            *error = Error{ErrorDomain,
                           134060,
                           QStringLiteral("No such kind of record: %1").arg(request.entityName),
                           {},
                           {}};
        return {};
    }
    std::vector<ObjectID> ids;
    if (!visibleKeys(request, &ids, error))
        return {};
    return ids;
}

// Reads every visible row and counts them; -1 means failure, and a positive fetchLimit caps the
// count.
qint64 ManagedObjectContext::count(const FetchRequest& request, Error* error)
{
    QUILLARY_ASSERT_ON_QUEUE();
    processPendingChanges();
    RowMap rows;
    if (!visibleRows(request, &rows, error))
        return -1;
    const qint64 found = qint64(rows.size());
    return request.fetchLimit > 0 ? std::min<qint64>(found, request.fetchLimit) : found;
}

// Turns a loaded object of this context back into a fault and drops its values; inserted, deleted
// and already faulted objects, and objects of other contexts, are left alone. With mergeChanges an
// object that has changes is left untouched; without it its unsaved edits are dropped.
void ManagedObjectContext::refresh(ManagedObject* object, bool mergeChanges)
{
    if (!object || object->m_context != this || object->m_inserted || object->m_deleted || object->m_fault)
        return;
    if (mergeChanges && object->hasChanges())
        return;
    object->m_changedKeys.clear();
    object->m_updated = false;
    object->m_values.clear();
    object->m_unloadedKeys.clear();
    object->m_foldedTexts.reset();
    object->m_fault = true;
    ++m_refreshCount;
}

// Runs on this parent's queue from a child's saveToParent. Records the child inserted become
// inserted here with the child's values, clearing any deleted or vanished state; updates are
// applied through setValue; deletions go through removeObjectsWithIDs. One objects-did-change
// notification covers the whole batch.
void ManagedObjectContext::acceptChildChanges(const StoreChanges& changes)
{
    for (const auto& row : changes.inserted) {
        // Rows of unknown entities give no object and are skipped.
        ManagedObject* object = objectWithID(row.objectID);
        if (!object)
            continue;
        object->m_values = row.values;
        object->m_unloadedKeys.clear();
        object->m_fault = false;
        object->m_deleted = false;
        object->m_deletionSaved = false;
        object->m_vanished = false;
        object->m_inserted = true;
        m_changed.emplace(object->m_objectID, object);
        m_pendingInserted.push_back(object);
    }
    for (const auto& row : changes.updated) {
        ManagedObject* object = objectWithID(row.objectID);
        if (!object)
            continue;
        if (!object->m_deleted)
            object->fulfill(); // a record gone from the file shows as deleted now
        if (object->m_deleted) {
            // Deleted here, edited there: the edit wins, so nothing is lost.
            // The child's copy is whole, so the record comes back with every
            // value, also when this context held it only as a fault; values
            // this context holds are the newer ones for the keys the child
            // did not change.
            QVariantMap whole = row.fullValues;
            // Example: the child changed title to B and its full copy is {title: B, body: X}; this
            // context held {body: Y}, so `whole` becomes {title: B, body: Y}, and the setValue
            // loop below sets title to B.
            const QVariantMap held = object->m_values.storedValues();
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                whole.insert(it.key(), it.value());
            object->m_deleted = false;
            object->m_deletionSaved = false;
            object->m_vanished = false;
            object->m_fault = false;
            object->m_values = whole;
            object->m_unloadedKeys.clear();
            object->m_foldedTexts.reset();
            // Every key is marked changed, so the next save writes the whole record again.
            for (auto it = whole.cbegin(); it != whole.cend(); ++it)
                object->m_changedKeys.insert(it.key());
            m_changed.emplace(object->m_objectID, object);
        }
        for (auto it = row.values.cbegin(); it != row.values.cend(); ++it)
            object->setValue(it.key(), it.value());
    }
    // What the child deleted without an object gets none here either.
    removeObjectsWithIDs(changes.deleted);
    processPendingChanges();
}

void ManagedObjectContext::forgetSavedChanges()
{
    // Drops from m_changed the objects left with nothing to save, once didSave has reset their
    // flags.
    std::erase_if(m_changed, [](const auto& entry) { return !entry.second->hasChanges(); });
}

// Collects key deletions and each object with changes; every object taken is also appended to
// `changed` for didSave, so `changed` must not be null. A deleted object that was never saved is
// left out of the deletions, and an inserted one sends all its stored values.
StoreChanges ManagedObjectContext::pendingChanges(std::vector<ManagedObject*>* changed) const
{
    StoreChanges changes;
    changes.deleted.assign(m_deletedKeys.begin(), m_deletedKeys.end());
    for (const auto& [id, o] : m_changed) {
        if (!o->hasChanges())
            continue;
        changed->push_back(o);
        if (o->m_deleted) {
            if (!o->m_inserted)
                changes.deleted.push_back(id);
        } else if (o->m_inserted) {
            changes.inserted.push_back({id, o->m_values.storedValues(), {}});
        } else {
            // An update carries its changed values, limited to stored attributes, and a full copy,
            // which acceptChildChanges uses when it brings back a record deleted above.
            changes.updated.push_back(
                {id, storedValues(o->m_entity, o->changedValues()), o->m_values.storedValues()});
        }
    }
    return changes;
}

// After a successful write or handoff, sorts the saved objects into id-string lists by state,
// resets their change flags, records deletions as saved, moves key deletions into the deleted list
// and empties m_deletedKeys. The flags are reset before forgetSavedChanges, which prunes by
// hasChanges. Unlike the objects-did-change notification, this one carries id strings, not
// pointers.
void ManagedObjectContext::didSave(const std::vector<ManagedObject*>& changed)
{
    QStringList insertedIDs, updatedIDs, deletedIDs;
    for (ManagedObject* o : changed) {
        (o->m_deleted    ? deletedIDs
         : o->m_inserted ? insertedIDs
                         : updatedIDs)
            << o->m_objectID.uriRepresentation();
        o->m_inserted = false;
        o->m_updated = false;
        o->m_changedKeys.clear();
        o->m_deletionSaved = o->m_deleted;
    }
    for (const ObjectID& id : std::exchange(m_deletedKeys, {}))
        deletedIDs << id.uriRepresentation();
    forgetSavedChanges();
    NotificationCenter::defaultCenter().post(ContextDidSaveNotification, this,
                                             {{QStringLiteral("inserted"), insertedIDs},
                                              {QStringLiteral("updated"), updatedIDs},
                                              {QStringLiteral("deleted"), deletedIDs}});
}

// Always succeeds and `error` is not used: the parent takes the changes on its queue while this
// call waits, and they reach the store only when the parent saves.
bool ManagedObjectContext::saveToParent(Error* error)
{
    (void)error;
    std::vector<ManagedObject*> changed;
    const StoreChanges changes = pendingChanges(&changed);
    m_parent->performAndWait([&] { m_parent->acceptChildChanges(changes); });
    didSave(changed);
    return true;
}

bool ManagedObjectContext::saveToStore(Error* error)
{
    std::vector<ManagedObject*> changed;
    const StoreChanges changes = pendingChanges(&changed);
    // A failed write leaves every flag and list as it was, so the changes stay pending for a later
    // save.
    if (!m_coordinator->write(changes, error))
        return false;
    didSave(changed);
    return true;
}

bool ManagedObjectContext::save(Error* error)
{
    QUILLARY_ASSERT_ON_QUEUE();
    // Queued changes are announced before the did-save notification, and with nothing to save the
    // store is not touched.
    processPendingChanges();
    if (!hasChanges())
        return true;
    // A context's own coordinator is used before any parent.
    if (m_coordinator)
        return saveToStore(error);
    if (m_parent)
        return saveToParent(error);
    if (error)
        *error = Error{ErrorDomain, 134060, QStringLiteral("The context has no store"), {}, {}};
    return false;
}

} // namespace platform
