#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

namespace platform {

// A full-text index of one text attribute, kept in the store file beside the
// entity's table, over the text folded as a predicate's contains[cd] folds it
// (TextFolding with case and diacritics). A query word holds no white space
// (a search splits its words there), so a text holds it when one of the
// text's own white-space-separated words does. FTS5 tables without a copy
// of the texts and without positions hold it, a fraction of the texts' size:
// one gives each row's words, and a vocabulary of every word indexed, in a
// trigram index, finds the words that hold a query word of three characters
// or more; one gives each row's characters and pairs of characters, for the
// shorter query words. Words longer than LongWord characters are indexed in
// pieces; a query word longer than a piece's step is looked up by its start
// and the texts found are read.
//
// Taking a row out of such a table needs the text it was indexed with: the
// triggers keep the old text of a row that was indexed when it changes,
// until the row is indexed again.
//
// Which rows wait to be indexed is kept in the file too: triggers in plain
// SQL put the key of every row inserted, deleted or given a new text into a
// table of pending keys, whoever writes the file, also a build that knows
// nothing of the index (it has no folding to call, so it could not index
// what it writes, and a trigger calling a function it lacks would make its
// saves fail). A save of this build indexes the rows it wrote in its own
// transaction and takes them off that table; rows it leaves (a very large
// save, or another build's writes) are indexed by a Builder in the
// background. A search answers from the index for every row not pending and
// reads the text of the pending ones, so it is exact at every moment.
//
// The index is a cache of the table: nothing that happens to it may cost a
// save. Each save that indexes what it wrote moves a generation number of
// the index and one of the store together; a save made without the index
// (it was found damaged) moves only the store's, so that no reader trusts
// the index until it has been built again. A search of an index not trusted
// reads the texts.
class SearchIndex
{
public:
    // The names of the index's tables and triggers for one attribute.
    struct Names
    {
        QString entity;
        QString attribute;
        // Columns copied beside the index (numbers and flags a search
        // filters on), so that they are read without the table's texts.
        QStringList columns;
    };

    // A word longer than this (in characters) is indexed in pieces this
    // long, starting every WordStep characters: a query word up to WordStep
    // characters long lies whole in one piece.
    static constexpr int LongWord = 64;
    static constexpr int WordStep = LongWord / 2;

    // The table of the copied columns (Names::columns), beside the key of
    // every row of the entity's table; quoted for SQL. Triggers keep it
    // exact for whoever writes the file.
    static QString copiedColumnsTable(const Names& names);

    // Registers the tokenizers of the words and of the short words on a
    // connection; every connection that writes or searches the index needs
    // them.
    static bool registerTokenizer(sqlite3* db);
    // Creates what is missing, inside the caller's transaction. A new index
    // queues every row already in the table.
    static bool migrate(sqlite3* db, const Names& names, QString* error);
    // Inside the caller's transaction: indexes those of `keys` that are
    // pending, up to about `budgetBytes` of text; the rest stay pending.
    // Returns false when a statement failed (the caller's transaction is
    // left as it was before the call); `left` tells whether rows still wait.
    // `failure`, when given, gets SQLite's code of the statement that failed.
    static bool indexKeys(sqlite3* db, const Names& names, const std::vector<qint64>& keys,
                          qint64 budgetBytes, bool* left, int* failure = nullptr);
    // One batch of pending rows (at most `limit` rows, about `maxBytes` of
    // text) in a transaction of its own, with a batch of the copied columns
    // while those are still being copied, or with nothing pending a step of
    // merging the index's segments (saves leave that to the builder); the
    // number of rows still pending afterwards (at least 1 while there is
    // more to copy or merge), or nullopt on failure (SQLITE_BUSY when the
    // file was locked).
    // `failure`, when given, gets SQLite's code of what failed.
    static std::optional<qint64> indexPending(sqlite3* db, const Names& names, int limit, qint64 maxBytes,
                                              int* failure = nullptr);
    // Whether the copied columns hold every row of the file: a file given
    // the copy at its first start has it made in batches, by indexPending().
    static bool columnsCopied(sqlite3* db, const Names& names);

    // What a look at the file at start finds, before migrate() (which would
    // make missing parts anew, empty): no index at all, one that holds
    // together, or one that must be built again (a table or trigger
    // missing, counts that disagree, a save made without it). It costs a
    // few counts of small rows.
    enum class Health
    {
        Absent,
        Sound,
        Damaged
    };
    static Health check(sqlite3* db, const Names& names);
    // The thorough look, long, for a connection of its own when nothing
    // else is going on: FTS5's own integrity check of its tables (of how
    // their pages hold together: they keep no texts to compare with), the
    // vocabulary against the word table, and the copied columns against
    // the table; words of the vocabulary no row holds go when they are
    // many (a write, stopped as the look is). Unfinished when a save
    // stopped it (sqlite3_interrupt() or the progress handler) or the file
    // was locked.
    enum class Verdict
    {
        Sound,
        Damaged,
        Unfinished
    };
    static Verdict verify(sqlite3* db, const Names& names);
    // Inside the caller's transaction: the save's generation. With `indexed`
    // (the save indexed what it wrote), the index's moves with the store's
    // when the two agreed; otherwise the store's alone, and the index is
    // no longer trusted.
    static bool stamp(sqlite3* db, const Names& names, bool indexed);
    // Inside the caller's transaction: the triggers go, so that saves no
    // longer write to the index's tables (a save made without the index).
    static bool dropTriggers(sqlite3* db, const Names& names);
    // Removes the whole index and makes it anew, every row pending, in a
    // transaction of its own. A table whose pages are damaged cannot be
    // dropped: it is then taken out of the schema, its pages left unused
    // in the file.
    static bool rebuild(sqlite3* db, const Names& names, QString* error);

    // The text as the index holds it (TextFolding with case and diacritics,
    // in UTF-8).
    static QByteArray foldedText(const QString& text);

private:
    // Inside the caller's transaction: copies the next batch of the rows
    // the copied columns lack; `more` tells whether rows are left.
    static bool copyRows(sqlite3* db, const Names& names, bool* more);
    // Inside verify(), with the word table's words (`inUse` of them) in
    // the temporary table it made: takes out of the vocabulary the words
    // no row holds, when they are many.
    static Verdict pruneVocabulary(sqlite3* db, const Names& names, qint64 inUse);
    // While the copy is made: the largest key copied so far (none yet).
    static bool rowsCopiedUpTo(sqlite3* db, const Names& names, std::optional<qint64>* upTo);

public:
    // Searches the index over a connection of its own (read-only), so that
    // the main thread never waits for a save on another thread.
    class Reader
    {
    public:
        Reader(const QString& path, const Names& names);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        bool isOpen() const { return m_db != nullptr; }
        // The keys of the rows whose text holds every one of `words` with
        // case and diacritics folded, sorted; nullopt when the file has no
        // usable index. An empty list of words gives every row with a text.
        std::optional<std::vector<qint64>> keysMatching(const QStringList& words);
        // Rows waiting to be indexed (their texts are read at each search).
        qint64 pendingCount();
        // Whether the index may answer: its generation agrees with the
        // store's.
        bool trusted();
        // The keys of the rows whose copied columns meet `condition` (SQL
        // over Names::columns, with `?` for each of `bindings`), sorted.
        std::optional<std::vector<qint64>> keysWhere(const QString& condition, const QVariantList& bindings);

    private:
        std::optional<std::vector<qint64>> match(const QStringList& words, bool inParts);
        // The keys of the rows (only the pending ones, with `pendingOnly`)
        // whose text holds every one of `words`, read from the texts as a
        // predicate reads them.
        std::optional<std::vector<qint64>> textsMatching(const QStringList& words, bool pendingOnly);
        // The keys of the rows the full-text query `phrase` finds in `table`,
        // sorted, by keysInParts().
        std::optional<std::vector<qint64>> keysFound(const QString& table, const QByteArray& phrase,
                                                     bool inParts);
        // The keys `read` gives for the ranges of keys it is asked for, in
        // order. A large table (its keys from the two numbers the query
        // `bounds` gives) is read in parts at once, each on a connection of
        // its own (`inParts`); the first part is read on this one.
        using RangeRead =
            std::function<std::optional<std::vector<qint64>>(sqlite3* db, qint64 first, qint64 last)>;
        std::optional<std::vector<qint64>> keysInParts(const QString& bounds, bool inParts,
                                                       const RangeRead& read);
        // After a read in parts: whether another connection wrote to the
        // file meanwhile, so that the parts may not agree.
        bool fileChangedDuringParts();
        // The keys of one folded word's rows in the index (pending rows not
        // left out), kept for the next keystrokes while the file is the same.
        const std::vector<qint64>* cachedKeys(const QByteArray& folded) const;
        // Drops what is kept when another connection changed the file.
        void checkVersion();

        sqlite3* m_db = nullptr;
        // For the parts after the first (see keysFound()), opened when needed.
        std::vector<sqlite3*> m_partConnections;
        bool m_searchedInParts = false;
        QString m_path;
        Names m_names;
        qint64 m_dataVersion = -1;
        std::vector<std::pair<QByteArray, std::vector<qint64>>> m_cache; // most recent last
        QString m_whereCondition;
        QVariantList m_whereBindings;
        std::optional<std::vector<qint64>> m_whereKeys;
    };

    // Indexes pending rows on a thread of its own, a batch at a time, until
    // none is left; wake() when a save left some. Each batch is one call of
    // `step`, which runs it on the store's connection when that is free and
    // answers as indexPending() does, or sets `busy` (and is tried again a
    // moment later). A batch that failed (a full disk) is tried again after
    // a while, longer after each failure, as time goes by on the clock in
    // use (platform::now()). Once nothing is pending, `check` runs once: it
    // answers false when it could not finish, and is tried again later.
    class Builder
    {
    public:
        using Step = std::function<std::optional<qint64>(bool* busy)>;
        using Check = std::function<bool()>;
        // With a `checkpointPath`, it also copies the write-ahead log into
        // the file after saves (checkpoint()), on a connection of its own,
        // so that a save never waits for that copy and its flush.
        explicit Builder(Step step, const QString& checkpointPath = {}, Check check = {});
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        void wake();
        void checkpoint();
        // For tests that move the clock: a wait for a retry looks at the
        // time again.
        void timeMoved();
        // Blocks until no row is pending or `timeoutMs` passed; true when
        // none is pending.
        bool waitUntilIdle(int timeoutMs);

    private:
        void run();
        void copyLog();
        // Sleeps up to `ms` unless stopped; false when stopped.
        bool pause(int ms);

        Step m_step;
        Check m_check;
        bool m_checked = false;
        // When a failed batch is tried again (platform::now()); 0 for none.
        double m_retryAt = 0;
        QString m_checkpointPath;
        sqlite3* m_checkpointDb = nullptr;
        bool m_checkpoint = false;
        std::mutex m_mutex;
        std::condition_variable m_condition;
        bool m_stop = false;
        bool m_work = true;
        bool m_idle = false;
        std::thread m_thread;
    };
};

} // namespace platform
