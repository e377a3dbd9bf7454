#include "app/search/SearchFilter.h"

#include "platform/core/Variant.h"
#include "platform/data/KeySet.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/predicate/TextFolding.h"
#include "store/Note.h"
#include "store/QVRUtilities.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr platform::TextFolding kFolding(true, true);

const QString TextKey = QStringLiteral("text");
const QString RemovedKey = QStringLiteral("removed");
const QString ArchivedKey = QStringLiteral("archived");
const QString ModifiedKey = QStringLiteral("modified");

std::optional<double> numberValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull() || !platform::isNumberOrBool(value))
        return std::nullopt;
    return value.toDouble();
}

// Folded words, compared as UTF-8 bytes: both sides are folded, well-formed
// text (folding replaces lone surrogates), so a byte match is a match of
// whole characters, exactly where a match of UTF-16 code units would be.
std::vector<QByteArray> foldedNeedles(const QStringList& words)
{
    std::vector<QByteArray> needles;
    for (const QString& word : words)
        needles.push_back(kFolding.fold(word).toUtf8());
    return needles;
}

bool containsBytes(std::string_view haystack, const QByteArray& needle)
{
    if (needle.isEmpty())
        return true;
    return ::memmem(haystack.data(), haystack.size(), needle.constData(), size_t(needle.size())) != nullptr;
}

} // namespace

SearchFilter::Query SearchFilter::queryForText(const QString& text, qint64 historyDays, double cutoff)
{
    Query query;
    // Two separators in a row make an empty word: it is part of every text,
    // so it narrows nothing.
    for (const QString& word : QVRUtilities::searchWords(text)) {
        if (!word.isEmpty())
            query.words << word;
    }
    if (historyDays > 0)
        query.cutoff = cutoff;
    return query;
}

SearchFilter::SearchFilter(platform::ManagedObjectContext* context) : m_context(context)
{
    if (!context)
        return;
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ContextObjectsDidChangeNotification, context, [this](const platform::Notification& notice) {
            m_keysValid = false;
            for (const char* key : {"updated", "deleted", "inserted"}) {
                for (const QVariant& value : notice.userInfo.value(QLatin1String(key)).toList())
                    forget(value.value<platform::ManagedObject*>());
            }
        });
    // Any save may write the file (on whichever thread it runs): the index's
    // last answer is then asked again.
    m_saveObserver = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ContextDidSaveNotification, nullptr,
        [changed = m_fileChanged](const platform::Notification&) { changed->store(true); });
}

SearchFilter::~SearchFilter() = default;

void SearchFilter::setQuery(const Query& query)
{
    if (query != m_query)
        m_keysValid = false;
    m_query = query;
    m_needles = foldedNeedles(query.words);
}

void SearchFilter::forgetAll()
{
    m_entries.clear();
    m_keysValid = false;
    // An answer looked up ahead read the file as it was.
    m_fileChanged->store(true);
}

void SearchFilter::forget(const platform::ManagedObject* note)
{
    m_keysValid = false;
    m_entries.erase(note);
}

SearchFilter::Entry& SearchFilter::entryFor(const platform::ManagedObject* note)
{
    auto found = m_entries.find(note);
    if (found != m_entries.end())
        return found->second;
    Entry entry;
    entry.removedNo = numberValue(note->value(RemovedKey)) == 0.0;
    entry.archivedNo = numberValue(note->value(ArchivedKey)) == 0.0;
    entry.modified = numberValue(note->value(ModifiedKey));
    return m_entries.emplace(note, entry).first->second;
}

bool SearchFilter::inHistory(const Entry& entry) const
{
    // A note not archived is in the list, so it is found whatever its
    // removed flag says (every save of a live note clears the flag): the
    // flag only takes a note out of the history.
    if (entry.archivedNo)
        return true;
    return entry.removedNo && (!m_query.cutoff || (entry.modified && *entry.modified > *m_query.cutoff));
}

bool SearchFilter::textMatches(const platform::ManagedObject* note) const
{
    if (m_needles.empty())
        return true;
    const QVariant text = note->value(TextKey);
    // A word folded to nothing (a lone accent) still needs a text to be in.
    if (text.typeId() != QMetaType::QString)
        return false;
    // Folded as the predicate layer folds, so that both find the same notes;
    // only notes the index cannot answer for come here.
    const QByteArray folded = kFolding.fold(text.toString()).toUtf8();
    const std::string_view haystack(folded.constData(), size_t(folded.size()));
    for (const QByteArray& needle : m_needles) {
        if (!containsBytes(haystack, needle))
            return false;
    }
    return true;
}

bool SearchFilter::Unsaved::contains(const platform::ManagedObject* note) const
{
    return note->hasChanges() || objects.count(note) || (!keys.empty() && keys.count(note->objectID().key));
}

SearchFilter::Unsaved SearchFilter::unsavedNotes() const
{
    Unsaved unsaved;
    if (!m_context)
        return unsaved;
    for (const auto& objects : {m_context->insertedObjects(), m_context->updatedObjects()}) {
        for (const platform::ManagedObject* object : objects)
            unsaved.objects.insert(object);
    }
    // Saved here but not yet written by a context above: the file does not
    // hold them yet either.
    for (platform::ManagedObjectContext* parent = m_context->parentContext(); parent;
         parent = parent->parentContext()) {
        parent->performAndWait([&] {
            for (const auto& objects :
                 {parent->insertedObjects(), parent->updatedObjects(), parent->deletedObjects()}) {
                for (const platform::ManagedObject* object : objects) {
                    if (object->objectID().entity == QVRNoteEntityName)
                        unsaved.keys.insert(object->objectID().key);
                }
            }
        });
    }
    return unsaved;
}

platform::SearchIndex::Reader* SearchFilter::reader()
{
    if (!m_readerTried) {
        m_readerTried = true;
        platform::ManagedObjectContext* root = m_context;
        while (root && !root->persistentStoreCoordinator() && root->parentContext())
            root = root->parentContext();
        platform::PersistentStoreCoordinator* coordinator =
            root ? root->persistentStoreCoordinator() : nullptr;
        if (coordinator && coordinator->isOpen()) {
            m_reader = std::make_unique<platform::SearchIndex::Reader>(
                coordinator->path(), platform::SearchIndex::Names{QVRNoteEntityName, TextKey, {}});
            if (!m_reader->isOpen())
                m_reader.reset();
        }
    }
    return m_reader.get();
}

bool SearchFilter::usesIndex()
{
    return reader() != nullptr;
}

std::optional<std::vector<qint64>> SearchFilter::lookUp(platform::SearchIndex::Reader& index,
                                                        const Query& query)
{
    // The history test over the copies of the flags beside the index: no
    // note is read for it.
    const auto history =
        query.cutoff ? index.keysWhere(QStringLiteral("archived = 0 OR (removed = 0 AND modified > ?)"),
                                       {*query.cutoff})
                     : index.keysWhere(QStringLiteral("archived = 0 OR removed = 0"), {});
    if (!history || query.words.isEmpty())
        return history;
    const auto words = index.keysMatching(query.words);
    if (!words)
        return std::nullopt;
    std::vector<qint64> both;
    std::set_intersection(history->begin(), history->end(), words->begin(), words->end(),
                          std::back_inserter(both));
    return both;
}

void SearchFilter::lookUpAhead()
{
    if (m_fileChanged->exchange(false))
        m_keysValid = false;
    if (m_keysValid || (m_lookup && m_lookup->query == m_query) || !reader())
        return;
    if (m_lookup) {
        m_lookup->keys.wait();
        m_lookup.reset();
    }
    platform::SearchIndex::Reader* index = m_reader.get();
    m_lookup = Lookup{
        m_query, std::async(std::launch::async, [index, query = m_query] { return lookUp(*index, query); })};
}

const std::optional<std::vector<qint64>>& SearchFilter::indexedKeys()
{
    // An answer looked up ahead holds for the query it was asked for, and
    // for the file as it was then.
    std::optional<std::vector<qint64>> ahead;
    bool aheadHolds = false;
    if (m_lookup) {
        ahead = m_lookup->keys.get();
        aheadHolds = m_lookup->query == m_query;
        m_lookup.reset();
    }
    if (m_fileChanged->exchange(false)) {
        m_keysValid = false;
        aheadHolds = false;
    }
    if (m_keysValid)
        return m_keys;
    m_keys.reset();
    m_keysValid = true;
    platform::SearchIndex::Reader* index = reader();
    if (!index)
        return m_keys;
    m_unsaved = unsavedNotes();
    m_keys = aheadHolds ? std::move(ahead) : lookUp(*index, m_query);
    return m_keys;
}

std::optional<std::vector<qint64>> SearchFilter::candidateKeys()
{
    const std::optional<std::vector<qint64>>& keys = indexedKeys();
    if (!keys || m_unsaved.keys.empty())
        return keys;
    std::vector<qint64> pending(m_unsaved.keys.begin(), m_unsaved.keys.end());
    std::sort(pending.begin(), pending.end());
    std::vector<qint64> both;
    both.reserve(keys->size() + pending.size());
    std::set_union(keys->begin(), keys->end(), pending.begin(), pending.end(), std::back_inserter(both));
    return both;
}

bool SearchFilter::matches(const platform::ManagedObject* note)
{
    if (!note || note->isDeleted())
        return false;
    const auto& keys = indexedKeys();
    if (!keys || m_unsaved.contains(note))
        return inHistory(entryFor(note)) && textMatches(note);
    return std::binary_search(keys->begin(), keys->end(), note->objectID().key);
}

std::vector<platform::ManagedObject*>
SearchFilter::filter(const std::vector<platform::ManagedObject*>& content)
{
    std::vector<platform::ManagedObject*> result;
    if (content.empty())
        return result;
    result.reserve(content.size());
    const std::optional<std::vector<qint64>>& keys = indexedKeys();
    const Unsaved& unsaved = m_unsaved;
    const std::optional<platform::KeySet> keySet =
        keys ? std::optional<platform::KeySet>(std::in_place, *keys) : std::nullopt;
    for (size_t i = 0; i < content.size(); ++i) {
        platform::ManagedObject::prefetch(content, i);
        platform::ManagedObject* note = content[i];
        if (!note || note->isDeleted())
            continue;
        const bool match = keySet && !unsaved.contains(note) ? keySet->contains(note->objectID().key)
                                                             : inHistory(entryFor(note)) && textMatches(note);
        if (match)
            result.push_back(note);
    }
    return result;
}

size_t SearchFilter::prepare(const std::vector<platform::ManagedObject*>& content, size_t limit)
{
    // With an index, the history of the present cut-off is looked up once,
    // and kept for the first key.
    if (reader()) {
        indexedKeys();
        return 0;
    }
    // Goes on where the last slice stopped, so that preparing a long list a
    // slice at a time looks at each note once.
    if (m_prepared >= content.size())
        m_prepared = 0;
    for (; m_prepared < content.size() && limit > 0; ++m_prepared) {
        platform::ManagedObject* note = content[m_prepared];
        if (!note || note->isDeleted() || m_entries.count(note))
            continue;
        entryFor(note);
        --limit;
    }
    return content.size() - m_prepared;
}
