/*
 * Keeps a main list of live notes and, while a search runs, a second search list that the view
 * reads in its place. The search list holds the live records plus archived "history". That history
 * is read either by the candidate keys a callback supplies, or by modification date when the
 * callback gives none. m_historyByKeys, m_heldCandidates and m_historySince record which history
 * is already held, so later searches read only what is missing. Before a search opens, m_prepared
 * can read history in steps and in the background: readHistoryAhead starts it,
 * prepareContentFilter advances it one step per call, and setContentFilter finishes it. addRecords
 * merges record lists without duplicates, by key or by pointer.
 */
#include "store/QVRObjectController.h"

#include "platform/core/Log.h"
#include "platform/data/KeySet.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/predicate/Predicate.h"
#include "store/Note.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Predicate text for the notes the main list shows. The constructor uses it as both filter and
// fetch predicate, and archivedRecords negates it to read history.
const QString LiveNotes = QStringLiteral("archived == NO");

// `condition`, and modified after `since` when there is one.
std::shared_ptr<const platform::Predicate> modifiedSince(const QString& condition,
                                                         std::optional<double> since)
{
    // Without a date the condition is parsed as it is. With one, the condition is wrapped in
    // parentheses so an OR inside it cannot bind to the date test: since 100 turns "removed == NO
    // AND archived == YES" into "(removed == NO AND archived == YES) AND modified > %@", with 100
    // as the argument.
    if (!since)
        return platform::Predicate::parse(condition);
    return platform::Predicate::parse(QStringLiteral("(%1) AND modified > %@").arg(condition), {*since});
}

} // namespace

QVRObjectController::QVRObjectController(platform::ManagedObjectContext* context, const QString& entityName,
                                         const std::vector<platform::SortDescriptor>& sortDescriptors,
                                         QObject* parent)
    : QObject(parent), m_arrayController(arrayControllerWithContext(context, entityName, sortDescriptors,
                                                                    platform::Predicate::parse(LiveNotes),
                                                                    platform::Predicate::parse(LiveNotes)))
{
    // The main list is observed from the start, so its changes reach the view whenever no search
    // runs.
    watch(m_arrayController.get());
}

QVRObjectController::~QVRObjectController() = default;

std::unique_ptr<platform::ArrayController>
QVRObjectController::arrayControllerWithContext(platform::ManagedObjectContext* context,
                                                const QString& entityName,
                                                const std::vector<platform::SortDescriptor>& sortDescriptors,
                                                std::shared_ptr<const platform::Predicate> filterPredicate,
                                                std::shared_ptr<const platform::Predicate> fetchPredicate)
{
    // Sort and filter before the fetch, which arranges once with both.
    auto controller = std::make_unique<platform::ArrayController>();
    controller->setEntityName(entityName);
    controller->setContext(context);
    controller->setSortDescriptors(sortDescriptors);
    controller->setFilterPredicate(std::move(filterPredicate));
    controller->setFetchPredicate(std::move(fetchPredicate));
    if (entityName == QVRNoteEntityName) {
        // The texts stay in the file until a note is opened, searched, saved
        // or synced; so do the titles until their rows are shown (see
        // Note::readTitles()): with many notes they would be most of what
        // the list holds, and only a window's worth is seen at first.
        controller->setDeferredKeys({QVRNoteAttributeKey::text});
    }
    // A failed fetch is only logged; the controller is still returned with whatever content the
    // fetch left.
    platform::Error error;
    if (!controller->fetch(&error))
        platform::log(QStringLiteral("Error getting data: %1").arg(error.localizedDescription));
    return controller;
}

platform::ArrayController* QVRObjectController::currentController() const
{
    // While a search controller exists, the view and every filtered query read it instead of the
    // main list.
    return m_searchController ? m_searchController.get() : m_arrayController.get();
}

void QVRObjectController::setArrayController(std::unique_ptr<platform::ArrayController> controller)
{
    // Anything prepared was built from the old list's records, so it is dropped.
    m_prepared.reset();
    // Detaching the observer stops the outgoing controller from emitting signals through this
    // object.
    if (m_arrayController)
        m_arrayController->setArrangementObserver({});
    m_arrayController = std::move(controller);
    watch(m_arrayController.get());
    // While searching, the view shows the search list, so swapping the main list does not reset
    // it.
    if (!m_searchController)
        emit arrangedObjectsReset();
}

void QVRObjectController::setSearchController(std::unique_ptr<platform::ArrayController> controller)
{
    m_prepared.reset();
    if (m_searchController)
        m_searchController->setArrangementObserver({});
    m_searchController = std::move(controller);
    // A search list that is handed in counts as holding all the history it needs, so key and date
    // tracking start from nothing.
    forgetHistory();
    watch(m_searchController.get());
    emit arrangedObjectsReset();
}

void QVRObjectController::watch(platform::ArrayController* controller)
{
    if (!controller)
        return;
    controller->setArrangementObserver([this, controller](const platform::ArrangementUpdate& update) {
        // Both controllers are observed at once, and only the one currentController returns
        // forwards updates, so main-list changes during a search never reach the view.
        if (controller != currentController())
            return;
        if (update.reset)
            emit arrangedObjectsReset();
        else
            emit arrangedObjectsChanged(update.changes);
    });
}

std::vector<platform::ManagedObject*> QVRObjectController::objectsFiltered(bool filtered) const
{
    // With filtered false the main list is read even during a search.
    return (filtered ? currentController() : m_arrayController.get())->arrangedObjects();
}

quint64 QVRObjectController::countFiltered(bool filtered) const
{
    return (filtered ? currentController() : m_arrayController.get())->arrangedObjects().size();
}

quint64 QVRObjectController::indexOfObject(const platform::ManagedObject* object, bool filtered) const
{
    const auto& arranged = (filtered ? currentController() : m_arrayController.get())->arrangedObjects();
    const auto found = std::find(arranged.begin(), arranged.end(), object);
    // A linear scan; NotFound when the object is not arranged.
    return found == arranged.end() ? NotFound : quint64(found - arranged.begin());
}

platform::ManagedObject* QVRObjectController::objectAtIndex(quint64 index, bool filtered) const
{
    const auto& arranged = (filtered ? currentController() : m_arrayController.get())->arrangedObjects();
    // An index past the end gives nullptr.
    return index < arranged.size() ? arranged[size_t(index)] : nullptr;
}

void QVRObjectController::rearrangeObjects()
{
    // Both lists are rearranged, since the search list holds many of the same records under the
    // same sort.
    m_arrayController->rearrangeObjects();
    if (m_searchController)
        m_searchController->rearrangeObjects();
}

void QVRObjectController::rearrangeObject(platform::ManagedObject* object)
{
    m_arrayController->rearrangeObject(object);
    if (m_searchController)
        m_searchController->rearrangeObject(object);
}

void QVRObjectController::setFilterPredicate(std::shared_ptr<const platform::Predicate> predicate)
{
    m_prepared.reset();
    // A null predicate ends any search; a reset is emitted only if a search list existed.
    if (!predicate) {
        if (m_searchController) {
            m_searchController.reset();
            emit arrangedObjectsReset();
        }
        return;
    }
    if (!m_searchController) {
        // A predicate search fetches its own records whole, so history tracking is cleared.
        forgetHistory();
        m_searchController =
            arrayControllerWithContext(m_arrayController->context(), m_arrayController->entityName(),
                                       m_arrayController->sortDescriptors(), std::move(predicate));
        watch(m_searchController.get());
        emit arrangedObjectsReset();
        return;
    }
    // With a search already open, only its filter is swapped and its content is kept.
    m_searchController->setFilterPredicate(std::move(predicate));
}

std::vector<platform::ManagedObject*> QVRObjectController::archivedRecords(std::optional<double> since) const
{
    // Read as the list reads its own: their texts stay in the file until
    // needed.
    platform::FetchRequest request = m_arrayController->fetchRequest();
    // With since 100 this asks for "(NOT (archived == NO)) AND modified > %@", with 100 as the
    // argument, and keeps the main request's deferred keys.
    request.predicate = modifiedSince(QStringLiteral("NOT (%1)").arg(LiveNotes), since);
    return fetchRecords(request);
}

std::vector<platform::ManagedObject*> QVRObjectController::recordsWithKeys(std::vector<qint64> keys) const
{
    // No keys means no fetch at all.
    if (keys.empty())
        return {};
    platform::FetchRequest request = flagsRequest();
    // The keys alone pick the records; the main predicate would exclude every archived note.
    request.predicate = nullptr;
    request.keys = std::move(keys);
    return fetchRecords(request);
}

platform::FetchRequest QVRObjectController::flagsRequest() const
{
    // The search list sorts and picks archived notes by their dates and
    // flags; the uuid and text (with the title) are read when a row is shown
    // or the note opened. The store then reads them from the search index's
    // narrow copy of the flags rather than from the notes' rows.
    platform::FetchRequest request = m_arrayController->fetchRequest();
    if (request.entityName == QVRNoteEntityName) {
        request.deferredKeys = {QVRNoteAttributeKey::uuid, QVRNoteAttributeKey::text};
        request.firstLines.clear();
    }
    return request;
}

std::vector<platform::ManagedObject*>
QVRObjectController::fetchRecords(const platform::FetchRequest& request) const
{
    platform::Error error;
    auto records = m_arrayController->context()->fetch(request, &error);
    // An error is signalled by a non-empty domain; it is logged, and the records fetched are
    // returned regardless.
    if (!error.domain.isEmpty())
        platform::log(QStringLiteral("Error getting data: %1").arg(error.localizedDescription));
    return records;
}

std::vector<platform::ManagedObject*> QVRObjectController::unsavedRecords() const
{
    std::vector<platform::ManagedObject*> records;
    platform::ManagedObjectContext* context = m_arrayController->context();
    // Inserted objects come first and updated ones after, taken from the whole context and kept
    // only when they belong to this list's entity.
    for (const auto& changed : {context->insertedObjects(), context->updatedObjects()}) {
        for (platform::ManagedObject* object : changed) {
            if (object->objectID().entity == m_arrayController->entityName())
                records.push_back(object);
        }
    }
    return records;
}

bool QVRObjectController::missingHistoryKeys(const std::vector<platform::ManagedObject*>& held,
                                             std::vector<qint64>* missing)
{
    // missing is emptied first, so a caller never sees stale keys, even when false is returned.
    missing->clear();
    std::optional<std::vector<qint64>> candidates = m_candidates ? m_candidates() : std::nullopt;
    // false means there is no callback or it gave no candidates, and the caller falls back to
    // reading by date.
    if (!candidates)
        return false;
    // Only the keys the list lacks are read; a query that narrows the last
    // one lacks none.
    m_historyByKeys = true;
    // std::includes needs both ranges sorted ascending, and back() is taken as the largest key, so
    // candidates must come ascending. Example: with [2,5,9] held and [5,9] asked, nothing is read
    // and the held set stays as it was.
    if (candidates->empty() || std::includes(m_heldCandidates.begin(), m_heldCandidates.end(),
                                             candidates->begin(), candidates->end()))
        return true;
    platform::KeySet present(candidates->back(), held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        platform::ManagedObject::prefetch(held, i);
        present.insert(held[i]->objectID().key);
    }
    // missing comes out in candidate order, so it is sorted, which readAhead's binary_search and
    // set_difference rely on.
    for (qint64 key : *candidates) {
        if (!present.contains(key))
            missing->push_back(key);
    }
    // The candidates are remembered, so a later query that narrows this one reads nothing.
    m_heldCandidates = std::move(*candidates);
    return true;
}

std::vector<platform::ManagedObject*> QVRObjectController::historyByDate(std::optional<double> since)
{
    // Nothing is read while key mode is off and either no date window is recorded (which
    // forgetHistory treats as all history held) or the new window lies inside the held one.
    // Example: with history held since 100, asking for 150 returns {}, while asking for 50, or for
    // no date, reads again.
    if (!m_historyByKeys && (!m_historySince || (since && *since >= *m_historySince)))
        return {};
    m_historyByKeys = false;
    m_heldCandidates.clear();
    m_historySince = since;
    return archivedRecords(since);
}

std::vector<platform::ManagedObject*>
QVRObjectController::missingHistory(const std::vector<platform::ManagedObject*>& held,
                                    std::optional<double> since)
{
    std::vector<qint64> missing;
    // Reads by keys when the callback answers, and by date otherwise.
    if (missingHistoryKeys(held, &missing))
        return recordsWithKeys(std::move(missing));
    return historyByDate(since);
}

std::vector<platform::ManagedObject*> QVRObjectController::liveRecords() const
{
    // In the full list's order first, which is most of the search list's
    // own.
    std::vector<platform::ManagedObject*> records = m_arrayController->arrangedObjects();
    // When the main list filters some of its content out, that content is added too, so the search
    // can find it.
    if (!m_arrayController->arrangesAllContent())
        addRecords(&records, m_arrayController->content());
    // Unsaved inserts and edits go last; addRecords drops any that are already present.
    addRecords(&records, unsavedRecords());
    return records;
}

std::unique_ptr<platform::ArrayController>
QVRObjectController::makeSearchController(platform::ArrayController::ContentFilter filter,
                                          std::optional<double> historySince, const PreparedSearch* prepared)
{
    auto controller = std::make_unique<platform::ArrayController>();
    controller->setEntityName(m_arrayController->entityName());
    controller->setContext(m_arrayController->context());
    controller->setSortDescriptors(m_arrayController->sortDescriptors());
    controller->setContentFilter(std::move(filter));
    std::vector<platform::ManagedObject*> records = liveRecords();
    // The prepared search brings the history already read for its candidates.
    if (prepared) {
        // The history read ahead, as the held candidates say.
        addRecords(&records, prepared->history);
    } else {
        // No history held yet.
        m_historyByKeys = true;
        m_heldCandidates.clear();
    }
    addRecords(&records, missingHistory(records, historySince));
    // Most of it is the full list, sorted already.
    const std::optional<platform::SortNumbers> numbers = m_arrayController->arrangedNumbers();
    // The main list's arranged order and sort numbers are passed as a presorted part, since the
    // records begin with them.
    controller->setContent(std::move(records), m_arrayController->arrangedObjects(),
                           numbers ? &*numbers : nullptr);
    return controller;
}

void QVRObjectController::addMissingHistory(platform::ArrayController* controller,
                                            std::optional<double> historySince)
{
    const std::vector<platform::ManagedObject*> more = missingHistory(controller->content(), historySince);
    // When nothing is new, the content is left untouched.
    if (more.empty())
        return;
    std::vector<platform::ManagedObject*> records = controller->content();
    if (addRecords(&records, more))
        controller->setContent(std::move(records));
}

void QVRObjectController::readHistoryAhead(std::optional<double> historySince)
{
    // Runs only before a search, only once per prepared state, and only for notes.
    if (m_searchController || m_prepared || m_arrayController->entityName() != QVRNoteEntityName)
        return;
    platform::FetchRequest request = flagsRequest();
    // Starts a background fetch of flags for non-removed archived notes; readAhead takes its
    // results later.
    request.predicate = modifiedSince(QStringLiteral("removed == NO AND archived == YES"), historySince);
    m_prepared = std::make_unique<PreparedSearch>();
    m_prepared->ahead = m_arrayController->context()->fetchAhead(request);
}

void QVRObjectController::lookUpHistory(PreparedSearch* prepared, std::optional<double> historySince)
{
    // Key tracking is reset, so every candidate absent from the live records counts as missing.
    prepared->looked = true;
    m_historyByKeys = true;
    m_heldCandidates.clear();
    // Without candidates, history is read now by date, and the background fetch is dropped because
    // its results could not be filtered by keys.
    if (!missingHistoryKeys(liveRecords(), &prepared->keys)) {
        prepared->history = historyByDate(historySince);
        prepared->ahead.reset();
    }
}

void QVRObjectController::readAhead(PreparedSearch* prepared, size_t count) const
{
    // std::exchange clears ahead, so the background results are taken only once.
    if (const auto ahead = std::exchange(prepared->ahead, nullptr)) {
        // Read in the background: those still to read are taken from there.
        platform::Error error;
        const std::vector<platform::ManagedObject*> read =
            m_arrayController->context()->fetch(*ahead, &error);
        if (!error.domain.isEmpty())
            platform::log(QStringLiteral("Error getting data: %1").arg(error.localizedDescription));
        std::vector<qint64> taken;
        for (platform::ManagedObject* record : read) {
            const qint64 key = record->objectID().key;
            // A background record is kept only while its key is still wanted; the rest are
            // dropped.
            if (std::binary_search(prepared->keys.begin(), prepared->keys.end(), key)) {
                prepared->history.push_back(record);
                taken.push_back(key);
            }
        }
        std::sort(taken.begin(), taken.end());
        std::vector<qint64> left;
        // Taken keys are removed from the wanted keys; both ranges are sorted, so what is left
        // stays sorted.
        std::set_difference(prepared->keys.begin(), prepared->keys.end(), taken.begin(), taken.end(),
                            std::back_inserter(left));
        prepared->keys = std::move(left);
    }
    // The last keys first: what is left stays sorted.
    count = std::min(count, prepared->keys.size());
    if (count == 0)
        return;
    // Example: keys [3,5,8,9] with count 2 reads 8 and 9 and leaves [3,5].
    std::vector<qint64> slice(prepared->keys.end() - std::ptrdiff_t(count), prepared->keys.end());
    prepared->keys.resize(prepared->keys.size() - count);
    const std::vector<platform::ManagedObject*> read = recordsWithKeys(std::move(slice));
    prepared->history.insert(prepared->history.end(), read.begin(), read.end());
}

bool QVRObjectController::prepareContentFilter(std::optional<double> historySince, CandidateKeys candidates,
                                               size_t limit)
{
    // true means a search controller is ready; each false call does one step, and the caller
    // repeats until true.
    if (m_searchController)
        return true;
    if (!m_prepared)
        m_prepared = std::make_unique<PreparedSearch>();
    // On the first call the candidates are stored, the missing keys are worked out, and one batch
    // is read unless a background fetch is pending.
    if (!m_prepared->looked) {
        m_candidates = std::move(candidates);
        lookUpHistory(m_prepared.get(), historySince);
        // What is read in the background is taken at the next call.
        if (!m_prepared->ahead)
            readAhead(m_prepared.get(), std::max<size_t>(limit, 1));
        return false;
    }
    if (m_prepared->controller)
        return true;
    // On later calls the background results are taken, then one batch of keys.
    if (m_prepared->ahead || !m_prepared->keys.empty()) {
        readAhead(m_prepared.get(), std::max<size_t>(limit, 1));
        return false;
    }
    // The identity filter is a placeholder until setContentFilter installs the real one.
    m_prepared->controller =
        makeSearchController([](const std::vector<platform::ManagedObject*>& content) { return content; },
                             historySince, m_prepared.get());
    // The history now lives in the controller's content and is released from the prepared state.
    m_prepared->history = {};
    return true;
}

void QVRObjectController::setContentFilter(platform::ArrayController::ContentFilter filter,
                                           std::optional<double> historySince, CandidateKeys candidates)
{
    // A null filter ends the search just as a null predicate does.
    if (!filter) {
        setFilterPredicate(nullptr);
        return;
    }
    m_candidates = std::move(candidates);
    if (!m_searchController) {
        // The prepared state is moved out, so m_prepared is empty after every branch.
        std::unique_ptr<PreparedSearch> prepared = std::move(m_prepared);
        std::unique_ptr<platform::ArrayController> controller;
        if (prepared && prepared->controller) {
            // Made while the search opened: it only lacks what this
            // filter may pick beyond the history it was made with.
            controller = std::move(prepared->controller);
            addMissingHistory(controller.get(), historySince);
            controller->setContentFilter(std::move(filter));
        } else if (prepared) {
            // Still being read: the rest now.
            if (!prepared->looked)
                lookUpHistory(prepared.get(), historySince);
            // All remaining keys are read at once, so the new controller is complete.
            readAhead(prepared.get(), prepared->keys.size());
            controller = makeSearchController(std::move(filter), historySince, prepared.get());
        } else {
            controller = makeSearchController(std::move(filter), historySince);
        }
        m_searchController = std::move(controller);
        watch(m_searchController.get());
        emit arrangedObjectsReset();
        return;
    }
    // A content filter replaces any predicate filter the search list had.
    if (m_searchController->filterPredicate())
        m_searchController->setFilterPredicate(nullptr);
    // The new candidates may reach beyond the history already held.
    addMissingHistory(m_searchController.get(), historySince);
    m_searchController->setContentFilter(std::move(filter));
}

void QVRObjectController::reloadRecords()
{
    // The prepared state was built from the old records.
    m_prepared.reset();
    platform::Error error;
    std::vector<platform::ManagedObject*> records =
        m_arrayController->context()->fetch(m_arrayController->fetchRequest(), &error);
    // After a failed fetch both lists keep their current content.
    if (!error.domain.isEmpty()) {
        platform::log(QStringLiteral("Error getting data: %1").arg(error.localizedDescription));
        return;
    }
    if (m_searchController) {
        std::vector<platform::ManagedObject*> searched = records;
        // Held candidates are forgotten, so every candidate is checked again against the fresh
        // records.
        m_heldCandidates.clear();
        addRecords(&searched, unsavedRecords());
        // In date mode archivedRecords rereads the same window; historyByDate would return nothing
        // for an unchanged window.
        addRecords(&searched, m_historyByKeys ? missingHistory(searched, std::nullopt)
                                              : archivedRecords(m_historySince));
        m_searchController->setContent(std::move(searched));
    }
    m_arrayController->setContent(std::move(records));
}

void QVRObjectController::forgetHistory()
{
    // A list fetched whole, or given: as if it held all of history.
    m_candidates = {};
    // With both of these cleared, historyByDate returns nothing until key mode is turned on again.
    m_historySince.reset();
    m_historyByKeys = false;
    m_heldCandidates.clear();
}

bool QVRObjectController::addRecords(std::vector<platform::ManagedObject*>* records,
                                     const std::vector<platform::ManagedObject*>& more)
{
    // Nothing to add returns false without scanning.
    if (more.empty())
        return false;
    const size_t before = records->size();
    // One object per key in a context: the records already there are marked
    // by their keys. A record with no key yet (0) is told by itself.
    // Each record is read once: a long list's records are far apart in
    // memory.
    std::vector<qint64> keys;
    keys.reserve(records->size() + more.size());
    qint64 largest = -1;
    bool keyed = true;
    for (const std::vector<platform::ManagedObject*>* list :
         {static_cast<const std::vector<platform::ManagedObject*>*>(records), &more}) {
        for (size_t i = 0; i < list->size(); ++i) {
            platform::ManagedObject::prefetch(*list, i);
            const qint64 key = (*list)[i]->objectID().key;
            // A key of 0 or below anywhere sends the whole merge to pointer comparison.
            keyed = keyed && key > 0;
            largest = std::max(largest, key);
            keys.push_back(key);
        }
    }
    if (!keyed) {
        // Duplicates inside more are skipped too, because each record is inserted into present as
        // it is added.
        std::unordered_set<platform::ManagedObject*> present(records->begin(), records->end());
        for (platform::ManagedObject* record : more) {
            if (present.insert(record).second)
                records->push_back(record);
        }
        return records->size() > before;
    }
    // Example: records with keys [4,7] and more with [7,9,9] get 9 appended once, and true is
    // returned.
    platform::KeySet present(largest, keys.size());
    for (size_t i = 0; i < before; ++i)
        present.insert(keys[i]);
    for (size_t i = 0; i < more.size(); ++i) {
        if (present.insert(keys[before + i]))
            records->push_back(more[i]);
    }
    return records->size() > before;
}
