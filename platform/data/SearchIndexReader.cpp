#include "platform/data/SearchIndex.h"
#include "platform/data/SearchIndexSql.h"

#include "platform/data/SqlName.h"
#include "platform/data/SqliteOpen.h"
#include "platform/predicate/Predicate.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include <sqlite3.h>

namespace platform {

using namespace searchindex;

namespace {

// A candidate list this short is checked against the folded texts rather
// than searched for the next word.
constexpr size_t CheckTextsBelow = 500;
// Words of the vocabulary looked up in the word table in one query.
constexpr qsizetype WordsPerQuery = 64;
// Words whose rows are kept for the next keys (besides the words of the
// query being looked up).
constexpr size_t CachedWords = 4;
// An index of fewer rows is searched in one piece; a larger one in up to
// this many ranges of keys at once, one for every other processor: the
// others are the window's and the list's, which read the file meanwhile
// (with a part on every processor, the first search's read of the
// history waited twice as long for them).
constexpr qint64 RowsSearchedInParts = 16384;
constexpr unsigned MaxParts = 8;

// Binds `values` to `statement` in order: numbers as such, texts as text.
void bindValues(Statement& statement, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        if (value.typeId() == QMetaType::Double) {
            sqlite3_bind_double(statement.handle, i + 1, value.toDouble());
        } else if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            sqlite3_bind_text(statement.handle, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(statement.handle, i + 1, value.toLongLong());
        }
    }
}

// The keys `sql` gives with `values` bound, on `db`.
std::optional<std::vector<qint64>> keysOf(sqlite3* db, const QString& sql, const QVariantList& values)
{
    Statement statement(db, sql);
    if (!statement)
        return std::nullopt;
    bindValues(statement, values);
    return column(statement);
}

// The keys from `first` to `last` of the rows the full-text query `phrase`
// finds in `table`, sorted.
std::optional<std::vector<qint64>> keysInRange(sqlite3* db, const QString& table, const QByteArray& phrase,
                                               qint64 first, qint64 last)
{
    Statement statement(db, QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?1 AND rowid >= ?2 AND "
                                           "rowid <= ?3 ORDER BY rowid")
                                .arg(table));
    if (!statement)
        return std::nullopt;
    sqlite3_bind_text(statement.handle, 1, phrase.constData(), int(phrase.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement.handle, 2, first);
    sqlite3_bind_int64(statement.handle, 3, last);
    return column(statement);
}

// `word` as an FTS5 phrase (in double quotes).
QByteArray quotedPhrase(QByteArray word)
{
    word.replace('"', "\"\"");
    return '"' + word + '"';
}

// A connection that searches: it waits out a writer for a while, and keeps
// few pages, as each search reads its stretch of the index once per word or
// the copied columns once: pages kept for later would only add to the
// memory in use while the program waits for the next search.
void setUpReader(sqlite3* db)
{
    sqlite3_busy_timeout(db, 2000);
    keepPages(db, KeptPagesKiB);
}

} // namespace

SearchIndex::Reader::Reader(const QString& path, const Names& names) : m_path(path), m_names(names)
{
    if (openSqlite(path, &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) != SQLITE_OK ||
        !registerTokenizer(m_db) || !registerSqliteFunctions(m_db)) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return;
    }
    setUpReader(m_db);
    // (While a store of the index's first form is built again, the texts
    // are read: the tables of the copied columns and of the pending rows
    // are all that it needs.)
    Statement statement(m_db,
                        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN (%1, %2)")
                            .arg(literal(tableName("Pending", names)), literal(tableName("Rows", names))));
    const bool present = statement && sqlite3_step(statement.handle) == SQLITE_ROW &&
                         sqlite3_column_int(statement.handle, 0) == 2;
    sqlite3_finalize(statement.handle);
    statement.handle = nullptr;
    if (!present) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

SearchIndex::Reader::~Reader()
{
    for (sqlite3* db : m_partConnections)
        sqlite3_close_v2(db);
    if (m_db)
        sqlite3_close_v2(m_db);
}

qint64 SearchIndex::Reader::pendingCount()
{
    if (!m_db)
        return -1;
    Statement statement(m_db, QStringLiteral("SELECT count(*) FROM %1").arg(pendingTable(m_names)));
    if (!statement || sqlite3_step(statement.handle) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(statement.handle, 0);
}

std::optional<std::vector<qint64>> SearchIndex::Reader::keysMatching(const QStringList& words)
{
    if (!m_db)
        return std::nullopt;
    // An index known bad (or that fails to answer) is not asked: the texts
    // are read until it has been built again.
    if (!trusted())
        return textsMatching(words, false);
    m_searchedInParts = false;
    std::optional<std::vector<qint64>> found = match(words, true);
    if (!found)
        return textsMatching(words, false);
    // Parts that may not agree: the words are looked up again on this
    // connection alone.
    if (!fileChangedDuringParts())
        return found;
    std::optional<std::vector<qint64>> again = match(words, false);
    return again ? again : textsMatching(words, false);
}

std::optional<std::vector<qint64>> SearchIndex::Reader::keysFound(const QString& table,
                                                                  const QByteArray& phrase, bool inParts)
{
    return keysInParts(QStringLiteral("SELECT (SELECT min(id) FROM %1), (SELECT max(id) FROM %1)")
                           .arg(sqlQuoted(tableName("Words", m_names) + QStringLiteral("_docsize"))),
                       inParts, [&](sqlite3* db, qint64 first, qint64 last) {
                           return keysInRange(db, table, phrase, first, last);
                       });
}

std::optional<std::vector<qint64>> SearchIndex::Reader::keysInParts(const QString& bounds, bool inParts,
                                                                    const RangeRead& read)
{
    constexpr qint64 Lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 Highest = std::numeric_limits<qint64>::max();
    // Keys are given out one after the other: ranges of keys of the same
    // width hold about as many rows.
    qint64 low = 0;
    qint64 high = 0;
    if (inParts) {
        Statement statement(m_db, bounds);
        if (statement && sqlite3_step(statement.handle) == SQLITE_ROW) {
            low = sqlite3_column_int64(statement.handle, 0);
            high = sqlite3_column_int64(statement.handle, 1);
        }
    }
    const quint64 span = quint64(high) - quint64(low);
    const unsigned parts = span < quint64(RowsSearchedInParts)
                               ? 1
                               : std::clamp(std::thread::hardware_concurrency() / 2, 1u, MaxParts);
    while (m_partConnections.size() + 1 < parts) {
        sqlite3* db = nullptr;
        if (openSqlite(m_path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) != SQLITE_OK ||
            !registerTokenizer(db)) {
            sqlite3_close_v2(db);
            break;
        }
        setUpReader(db);
        m_partConnections.push_back(db);
    }
    if (parts == 1 || m_partConnections.size() + 1 < parts)
        return read(m_db, Lowest, Highest);

    m_searchedInParts = true;
    std::vector<qint64> firsts(parts);
    for (unsigned i = 0; i < parts; ++i)
        firsts[i] = i == 0 ? Lowest : qint64(quint64(low) + span / parts * i);
    std::vector<std::optional<std::vector<qint64>>> found(parts);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < parts; ++i) {
        const qint64 last = i + 1 < parts ? firsts[i + 1] - 1 : Highest;
        const auto readPart = [&, i, last] { found[i] = read(m_partConnections[i - 1], firsts[i], last); };
        try {
            threads.emplace_back(readPart);
        } catch (const std::system_error&) {
            readPart(); // no thread to be had: here, then
        }
    }
    found[0] = read(m_db, Lowest, firsts[1] - 1);
    for (std::thread& thread : threads)
        thread.join();
    size_t total = 0;
    for (const std::optional<std::vector<qint64>>& part : found) {
        if (!part)
            return std::nullopt;
        total += part->size();
    }
    std::vector<qint64> keys;
    keys.reserve(total);
    for (const std::optional<std::vector<qint64>>& part : found)
        keys.insert(keys.end(), part->begin(), part->end());
    return keys;
}

bool SearchIndex::Reader::fileChangedDuringParts()
{
    // Each part was read as the file stood when its own read began: when
    // another connection wrote meanwhile, they may not agree.
    if (!std::exchange(m_searchedInParts, false))
        return false;
    const qint64 seen = m_dataVersion;
    checkVersion();
    return m_dataVersion != seen || seen < 0;
}

std::optional<std::vector<qint64>> SearchIndex::Reader::match(const QStringList& words, bool inParts)
{
    struct Word
    {
        QString typed;
        QByteArray folded;
        qsizetype characters = 0;
        // What the index is asked for: the word, or its first WordStep
        // characters.
        QByteArray lookedUp;
    };
    std::vector<Word> folded;
    for (const QString& word : words) {
        // An empty word is part of every text, even of a missing one.
        if (word.isEmpty())
            continue;
        const QString f = kFolding.fold(word);
        const QList<uint> characters = f.toUcs4();
        // A word that holds what splits the index's words (white space in
        // its folded form, a NUL) is not in any one of them: the texts are
        // read.
        if (std::any_of(characters.begin(), characters.end(), [](uint c) { return separates(c); }))
            return std::nullopt;
        folded.push_back(
            {word, f.toUtf8(), characters.size(),
             characters.size() > WordStep
                 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), WordStep)
                       .toUtf8()
                 : f.toUtf8()});
    }
    // The longest words first: they find the fewest rows.
    std::stable_sort(folded.begin(), folded.end(),
                     [](const Word& a, const Word& b) { return a.characters > b.characters; });

    if (!exec(m_db, QStringLiteral("BEGIN")))
        return std::nullopt;
    struct End
    {
        sqlite3* db;
        ~End()
        {
            // (A read that met a damaged page fails the commit too.)
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } end{m_db};

    std::optional<std::vector<qint64>> found;
    Statement text(m_db, QStringLiteral("SELECT CAST(%1 AS TEXT) FROM %2 WHERE pk = ?")
                             .arg(sqlQuoted(m_names.attribute), sqlQuoted(m_names.entity)));
    Statement vocabulary(
        m_db, QStringLiteral("SELECT word FROM %1 WHERE %1 MATCH ?").arg(vocabularyTable(m_names)));
    if (!text || !vocabulary)
        return std::nullopt;

    // A word that folds to nothing (a lone accent) is in every text, also
    // an empty one, but not in a missing one.
    Statement withText(m_db, QStringLiteral("SELECT pk FROM %1 WHERE %2 IS NOT NULL ORDER BY pk")
                                 .arg(sqlQuoted(m_names.entity), sqlQuoted(m_names.attribute)));
    if (!withText)
        return std::nullopt;
    if (folded.empty()) {
        found = column(withText);
        if (!found)
            return std::nullopt;
    }
    checkVersion();
    auto checkTexts = [&](const std::vector<qint64>& candidates, const QByteArray& needle) {
        std::vector<qint64> kept;
        for (qint64 key : candidates) {
            text.reset();
            sqlite3_bind_int64(text.handle, 1, key);
            if (sqlite3_step(text.handle) != SQLITE_ROW || sqlite3_column_type(text.handle, 0) == SQLITE_NULL)
                continue;
            const QByteArray folded = foldedText(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(text.handle, 0)),
                                  sqlite3_column_bytes(text.handle, 0)));
            if (folded.contains(needle))
                kept.push_back(key);
        }
        text.reset();
        return kept;
    };
    // The rows whose words hold `word` (folded, of three characters up to
    // WordStep): those of every word of the vocabulary that holds it.
    auto keysOfWordsHolding = [&](const QByteArray& word) -> std::optional<std::vector<qint64>> {
        vocabulary.reset();
        const QByteArray phrase = quotedPhrase(word);
        sqlite3_bind_text(vocabulary.handle, 1, phrase.constData(), int(phrase.size()), SQLITE_STATIC);
        QByteArrayList holding;
        int status;
        while ((status = sqlite3_step(vocabulary.handle)) == SQLITE_ROW)
            holding << quotedPhrase(
                QByteArray(static_cast<const char*>(sqlite3_column_blob(vocabulary.handle, 0)),
                           sqlite3_column_bytes(vocabulary.handle, 0)));
        vocabulary.reset();
        if (status != SQLITE_DONE)
            return std::nullopt;
        // A query of many words at once, but not of too many: FTS5 steps
        // every word of an OR for each row it gives.
        std::vector<qint64> keys;
        for (qsizetype first = 0; first < holding.size(); first += WordsPerQuery) {
            std::optional<std::vector<qint64>> part =
                keysFound(wordTable(m_names), holding.mid(first, WordsPerQuery).join(" OR "), inParts);
            if (!part)
                return std::nullopt;
            if (keys.empty()) {
                keys = std::move(*part);
            } else {
                std::vector<qint64> either;
                std::set_union(keys.begin(), keys.end(), part->begin(), part->end(),
                               std::back_inserter(either));
                keys = std::move(either);
            }
        }
        return keys;
    };
    auto remember = [&](const QByteArray& word, const std::vector<qint64>& keys) {
        std::erase_if(m_cache, [&](const auto& entry) { return entry.first == word; });
        m_cache.emplace_back(word, keys);
        // The oldest go, but not the other words of this query: typing the
        // next word of "meeting agenda" keeps "meeting" known.
        for (auto entry = m_cache.begin(); m_cache.size() > CachedWords && entry != m_cache.end();) {
            const bool asked = std::any_of(folded.begin(), folded.end(),
                                           [&](const Word& w) { return w.folded == entry->first; });
            entry = asked ? entry + 1 : m_cache.erase(entry);
        }
    };
    // Words already looked up (the earlier words of a query being typed)
    // go first: they cost nothing.
    std::stable_partition(folded.begin(), folded.end(),
                          [&](const Word& word) { return cachedKeys(word.folded) != nullptr; });
    for (const Word& word : folded) {
        const std::vector<qint64>* cached = cachedKeys(word.folded);
        std::vector<qint64> keys;
        if (cached) {
            keys = *cached;
        } else if (found && found->size() < CheckTextsBelow) {
            // Few candidates: look for the word in their texts.
            found = checkTexts(*found, word.folded);
            continue;
        } else {
            // A word that extends one looked up before (the same word, a key
            // further on) is in a part of that one's rows: when few, their
            // texts are read rather than the index.
            const std::vector<qint64>* shorter = nullptr;
            for (const auto& [earlier, earlierKeys] : m_cache) {
                if (word.folded.contains(earlier) && (!shorter || earlierKeys.size() < shorter->size()))
                    shorter = &earlierKeys;
            }
            if (shorter && shorter->size() < CheckTextsBelow) {
                keys = checkTexts(*shorter, word.folded);
            } else if (word.characters == 0) {
                std::optional<std::vector<qint64>> all = column(withText);
                if (!all)
                    return std::nullopt;
                keys = std::move(*all);
            } else {
                std::optional<std::vector<qint64>> matched =
                    word.characters < 3 ? keysFound(gramTable(m_names), quotedPhrase(word.folded), inParts)
                                        : keysOfWordsHolding(word.lookedUp);
                if (!matched)
                    return std::nullopt;
                keys = std::move(*matched);
                // A word longer than a piece of a long word was looked up by
                // its start.
                if (word.lookedUp.size() < word.folded.size())
                    keys = checkTexts(keys, word.folded);
            }
            remember(word.folded, keys);
        }
        if (!found) {
            found = std::move(keys);
        } else {
            std::vector<qint64> both;
            std::set_intersection(found->begin(), found->end(), keys.begin(), keys.end(),
                                  std::back_inserter(both));
            found = std::move(both);
        }
    }

    // Rows not indexed yet (another build wrote them, or a large save left
    // them) are read and folded here, exactly as a predicate does it.
    std::vector<qint64> pending;
    {
        Statement statement(m_db, QStringLiteral("SELECT pk FROM %1 ORDER BY pk").arg(pendingTable(m_names)));
        std::optional<std::vector<qint64>> read = statement ? column(statement) : std::nullopt;
        if (!read)
            return std::nullopt;
        pending = std::move(*read);
    }
    if (pending.empty())
        return found;
    std::vector<qint64> indexed;
    std::set_difference(found->begin(), found->end(), pending.begin(), pending.end(),
                        std::back_inserter(indexed));
    const std::optional<std::vector<qint64>> unindexed = textsMatching(words, true);
    if (!unindexed)
        return std::nullopt;
    std::vector<qint64> all;
    std::merge(indexed.begin(), indexed.end(), unindexed->begin(), unindexed->end(), std::back_inserter(all));
    return all;
}

std::optional<std::vector<qint64>> SearchIndex::Reader::textsMatching(const QStringList& words,
                                                                      bool pendingOnly)
{
    QString sql = QStringLiteral("SELECT pk FROM %1 WHERE %2 IS NOT NULL")
                      .arg(sqlQuoted(m_names.entity), sqlQuoted(m_names.attribute));
    if (pendingOnly)
        sql += QStringLiteral(" AND pk IN (SELECT pk FROM %1)").arg(pendingTable(m_names));
    QList<QByteArray> typed;
    for (const QString& word : words) {
        // An empty word is part of every text, even of a missing one.
        if (word.isEmpty())
            continue;
        typed << word.toUtf8();
        sql += QStringLiteral(" AND quillary_contains(CAST(%1 AS TEXT), ?, 3)")
                   .arg(sqlQuoted(m_names.attribute));
    }
    sql += QStringLiteral(" ORDER BY pk");
    Statement statement(m_db, sql);
    if (!statement)
        return std::nullopt;
    for (qsizetype i = 0; i < typed.size(); ++i)
        sqlite3_bind_text(statement.handle, int(i) + 1, typed[i].constData(), int(typed[i].size()),
                          SQLITE_STATIC);
    std::vector<qint64> keys;
    int status;
    while ((status = sqlite3_step(statement.handle)) == SQLITE_ROW)
        keys.push_back(sqlite3_column_int64(statement.handle, 0));
    if (status != SQLITE_DONE)
        return std::nullopt;
    return keys;
}

bool SearchIndex::Reader::trusted()
{
    return m_db && number(m_db, inStepSql(m_names)) == 1;
}

void SearchIndex::Reader::checkVersion()
{
    // Another connection (a save here or in another process) changed the
    // file: what is kept from earlier searches is gone.
    Statement version(m_db, QStringLiteral("PRAGMA data_version"));
    const qint64 now =
        version && sqlite3_step(version.handle) == SQLITE_ROW ? sqlite3_column_int64(version.handle, 0) : -2;
    if (now != m_dataVersion || now < 0) {
        m_cache.clear();
        m_whereKeys.reset();
    }
    m_dataVersion = now;
}

std::optional<std::vector<qint64>> SearchIndex::Reader::keysWhere(const QString& condition,
                                                                  const QVariantList& bindings)
{
    if (!m_db)
        return std::nullopt;
    checkVersion();
    if (m_whereKeys && condition == m_whereCondition && bindings == m_whereBindings)
        return m_whereKeys;
    m_whereKeys.reset();
    std::optional<std::vector<qint64>> keys;
    if (!trusted()) {
        keys = keysOf(m_db,
                      QStringLiteral("SELECT pk FROM %1 WHERE %2 ORDER BY pk")
                          .arg(sqlQuoted(m_names.entity), condition),
                      bindings);
    } else if (!columnsCopied(m_db, m_names)) {
        // The file's rows are still being copied: those not copied yet are
        // read from the entity's own table (the columns have the same names
        // in both).
        std::optional<qint64> copied;
        if (!rowsCopiedUpTo(m_db, m_names, &copied))
            return std::nullopt;
        const QString entity = sqlQuoted(m_names.entity);
        if (!copied) {
            keys =
                keysOf(m_db, QStringLiteral("SELECT pk FROM %1 WHERE %2 ORDER BY pk").arg(entity, condition),
                       bindings);
        } else {
            // (The condition twice, each with its own bindings.)
            keys = keysOf(m_db,
                          QStringLiteral("SELECT pk FROM %1 WHERE (%3) AND pk <= %4 UNION ALL "
                                         "SELECT pk FROM %2 WHERE (%3) AND pk > %4 ORDER BY pk")
                              .arg(rowsTable(m_names), entity, condition)
                              .arg(*copied),
                          bindings + bindings);
        }
    } else {
        // Asked again after every write to the file: a large table is read
        // in parts at once (the program's own work over the file waits
        // while the user searches, so that the parts seldom disagree).
        const QString sql = QStringLiteral("SELECT pk FROM %1 WHERE (%2) AND pk BETWEEN ? AND ? ORDER BY pk")
                                .arg(rowsTable(m_names), condition);
        const auto read = [&](sqlite3* db, qint64 first, qint64 last) {
            return keysOf(db, sql, bindings + QVariantList{first, last});
        };
        m_searchedInParts = false;
        // (Each bound on its own: SQLite reads a lone min() or max() of the
        // key from the table's ends, but scans the table for both at once.)
        keys = keysInParts(QStringLiteral("SELECT (SELECT min(pk) FROM %1), (SELECT max(pk) FROM %1)")
                               .arg(rowsTable(m_names)),
                           true, read);
        if (keys && fileChangedDuringParts())
            keys = read(m_db, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    }
    if (!keys)
        return std::nullopt;
    m_whereKeys = std::move(keys);
    m_whereCondition = condition;
    m_whereBindings = bindings;
    return m_whereKeys;
}

const std::vector<qint64>* SearchIndex::Reader::cachedKeys(const QByteArray& folded) const
{
    for (const auto& [word, keys] : m_cache) {
        if (word == folded)
            return &keys;
    }
    return nullptr;
}

} // namespace platform
