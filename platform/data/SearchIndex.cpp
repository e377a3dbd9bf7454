#include "platform/data/SearchIndex.h"
#include "platform/data/SearchIndexSql.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/data/SqlName.h"
#include "platform/data/SqliteOpen.h"
#include "platform/data/Utf8.h"
#include "platform/predicate/Predicate.h"
#include "platform/predicate/TextFolding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <sqlite3.h>

namespace platform {

namespace searchindex {

QString tableName(const char* kind, const SearchIndex::Names& n)
{
    return QStringLiteral("QuillarySearch%1_%2_%3").arg(QLatin1String(kind), n.entity, n.attribute);
}
// The white-space-separated words of the folded texts (see wordsOf()), each
// row with the words it holds.
QString wordTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("Words", n));
}
// Every word ever indexed (until the index is built again), each once, in
// a trigram index: the words that hold a query word are found there.
QString vocabularyTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("Vocabulary", n));
}
QString gramTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("Short", n));
}
QString pendingTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("Pending", n));
}
QString rowsTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("Rows", n));
}
QString literal(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

bool exec(sqlite3* db, const QString& sql)
{
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// What splits a text into words: white space as a search splits its words
// (QVRUtilities::searchWords), and NUL, which no query can spell either.
bool separates(char32_t c)
{
    return c == 0 || isWhiteSpaceOrNewline(c);
}

// The first column of every row `statement` gives; nullopt when a step
// failed (a damaged page, a lock), rather than the rows read until then.
std::optional<std::vector<qint64>> column(Statement& statement)
{
    std::vector<qint64> keys;
    int status;
    while ((status = sqlite3_step(statement.handle)) == SQLITE_ROW)
        keys.push_back(sqlite3_column_int64(statement.handle, 0));
    statement.reset();
    if (status != SQLITE_DONE)
        return std::nullopt;
    return keys;
}

// One number from `sql`; nullopt when it could not be read.
std::optional<qint64> number(sqlite3* db, const QString& sql)
{
    Statement statement(db, sql);
    if (!statement || sqlite3_step(statement.handle) != SQLITE_ROW ||
        sqlite3_column_type(statement.handle, 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement.handle, 0);
}

} // namespace searchindex

using namespace searchindex;

namespace {

const char* const GramsTokenizer = "quillary_grams";
const char* const WordsTokenizer = "quillary_words";
// Words no row holds, beyond as many as those in use, that the vocabulary
// keeps until the index's look at start takes them out.
constexpr qint64 PrunedAbove = 10000;

// The texts that indexed rows held before a change, kept by the triggers
// until the row is indexed again: the word and short-word tables keep no
// copy of the texts, and take a row out only given the words it held.
QString oldTextsTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("OldTexts", n));
}
// Present while the copied columns of the rows already in the file are
// still being copied: it holds the largest key copied so far (none yet:
// NULL).
QString rowsToCopyTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("RowsToCopy", n));
}
// The index's generation and the number of rows it holds.
QString stateTable(const SearchIndex::Names& n)
{
    return sqlQuoted(tableName("State", n));
}
// The store's generation of each index, beside the index (not part of it,
// so that it outlives it). An index's entry is named after the trigram
// table of the index's first form, which stores of that form still have.
const char* const GenerationsTable = "QuillarySearchGenerations";
QString generations()
{
    return sqlQuoted(QString::fromLatin1(GenerationsTable));
}
QString generationName(const SearchIndex::Names& n)
{
    return tableName("", n);
}
// The tables of the index's first form (a trigram index of the folded
// texts with a copy of them, three times the size of the texts): a store
// that has them is built again.
QStringList formerTables(const SearchIndex::Names& n)
{
    QStringList tables;
    for (const char* suffix : {"", "_data", "_idx", "_content", "_docsize", "_config"})
        tables << tableName("", n) + QLatin1String(suffix);
    return tables;
}
// The index's tables as SQLite keeps them (each full-text table with the
// tables it keeps its data in), and its triggers.
QStringList indexTables(const SearchIndex::Names& n)
{
    QStringList tables;
    for (const char* kind : {"Words", "Short"}) {
        for (const char* suffix : {"", "_data", "_idx", "_docsize", "_config"})
            tables << tableName(kind, n) + QLatin1String(suffix);
    }
    for (const char* suffix : {"", "_data", "_idx", "_content", "_docsize", "_config"})
        tables << tableName("Vocabulary", n) + QLatin1String(suffix);
    tables << tableName("OldTexts", n) << tableName("Pending", n) << tableName("Rows", n);
    return tables;
}
QString triggerName(const char* kind, const char* event, const SearchIndex::Names& n)
{
    return QStringLiteral("QuillarySearch%1%2_%3_%4")
        .arg(QLatin1String(kind), QLatin1String(event), n.entity, n.attribute);
}
QStringList indexTriggers(const SearchIndex::Names& n)
{
    QStringList triggers;
    for (const char* kind : {"", "Rows"}) {
        for (const char* event : {"Insert", "Update", "Delete"})
            triggers << triggerName(kind, event, n);
    }
    return triggers;
}
// The full-text tables, each merged by the builder.
constexpr const char* FullTextKinds[] = {"Words", "Short", "Vocabulary"};
// Rows copied in one transaction: a copy reads whole rows, texts and all.
constexpr int CopyRowsPerBatch = 1000;

// The tokenizer of the short-word table: a document gives every character
// and every pair of neighbouring characters; a query is one token as it
// stands (a word of one or two characters).
int gramsCreate(void*, const char**, int, Fts5Tokenizer** out)
{
    static int instance = 0;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void gramsDelete(Fts5Tokenizer*) {}

using Token = int (*)(void*, int, const char*, int, int, int);

// Both tables take a query as one token as it stands (a word as the search
// split it); `document` gives a document's tokens.
template <typename Document>
int tokenize(void* context, int flags, const char* text, int length, Token token, Document&& document)
{
    if (length <= 0)
        return SQLITE_OK;
    if (flags & FTS5_TOKENIZE_QUERY)
        return token(context, 0, text, length, 0, length);
    return document();
}

int gramsTokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length, Token token)
{
    return tokenize(context, flags, text, length, token, [&] {
        int rc = SQLITE_OK;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        for (int at = 0; at < length && rc == SQLITE_OK;) {
            int first = 0;
            decodeUtf8(bytes + at, bytes + length, &first);
            rc = token(context, 0, text + at, first, at, at + first);
            if (rc == SQLITE_OK && at + first < length) {
                int second = 0;
                decodeUtf8(bytes + at + first, bytes + length, &second);
                rc = token(context, 0, text + at, first + second, at, at + first + second);
            }
            at += first;
        }
        return rc;
    });
}

// Calls `each` with each distinct word of three characters or more of the
// folded text `text` (shorter words are the short-word table's), a word
// longer than LongWord characters as pieces of LongWord characters starting
// every WordStep: any part of it up to WordStep characters long lies whole
// in one piece. `each` answers false to stop.
template <typename Each> bool forEachWord(const char* text, int length, Each&& each)
{
    std::unordered_set<std::string_view> seen;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::vector<int> starts; // of the characters of the word being read
    auto word = [&](int end) {
        const int characters = int(starts.size());
        if (characters < 3)
            return true;
        for (int first = 0;; first += SearchIndex::WordStep) {
            const int last = std::min(first + SearchIndex::LongWord, characters);
            const int from = starts[size_t(first)];
            const int to = last < characters ? starts[size_t(last)] : end;
            if (seen.emplace(text + from, size_t(to - from)).second && !each(from, to))
                return false;
            if (last == characters)
                return true;
        }
    };
    for (int at = 0; at < length;) {
        int size = 0;
        if (separates(decodeUtf8(bytes + at, bytes + length, &size))) {
            if (!word(at))
                return false;
            starts.clear();
        } else {
            starts.push_back(at);
        }
        at += size;
    }
    return word(length);
}

// The tokenizer of the word table: a document gives its words
// (forEachWord()), a query is one word as it stands.
int wordsTokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length, Token token)
{
    return tokenize(context, flags, text, length, token, [&] {
        int rc = SQLITE_OK;
        forEachWord(text, length, [&](int from, int to) {
            rc = token(context, 0, text + from, to - from, from, to);
            return rc == SQLITE_OK;
        });
        return rc;
    });
}

// A word's key in the vocabulary: a hash of it, the next keys when taken
// by another word.
qint64 wordKey(std::string_view word)
{
    quint64 hash = 14695981039346656037ull;
    for (char c : word)
        hash = (hash ^ quint64(static_cast<unsigned char>(c))) * 1099511628211ull;
    return qint64(hash >> 1);
}
constexpr int WordKeyTries = 16;

// Statements for indexing rows one after the other.
struct Indexer
{
    Statement held, oldText, dropOld, deleteWords, deleteGrams, newText, insertWords, insertGrams,
        vocabularyWord, addWord, isPending, unqueue;
    // Rows the index holds, less those it held before.
    qint64 added = 0;
    // What failed when no statement did (SQLite's code).
    int fault = SQLITE_OK;

    Indexer(sqlite3* db, const SearchIndex::Names& n)
        : held(db, QStringLiteral("SELECT 1 FROM %1 WHERE id = ?")
                       .arg(sqlQuoted(tableName("Words", n) + QStringLiteral("_docsize")))),
          oldText(db, QStringLiteral("SELECT CAST(text AS TEXT) FROM %1 WHERE pk = ?").arg(oldTextsTable(n))),
          dropOld(db, QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(oldTextsTable(n))),
          deleteWords(
              db,
              QStringLiteral("INSERT INTO %1(%1, rowid, folded) VALUES ('delete', ?, ?)").arg(wordTable(n))),
          deleteGrams(
              db,
              QStringLiteral("INSERT INTO %1(%1, rowid, folded) VALUES ('delete', ?, ?)").arg(gramTable(n))),
          newText(db, QStringLiteral("SELECT CAST(%1 AS TEXT) FROM %2 WHERE pk = ?")
                          .arg(sqlQuoted(n.attribute), sqlQuoted(n.entity))),
          insertWords(db, QStringLiteral("INSERT INTO %1(rowid, folded) VALUES (?, ?)").arg(wordTable(n))),
          insertGrams(db, QStringLiteral("INSERT INTO %1(rowid, folded) VALUES (?, ?)").arg(gramTable(n))),
          vocabularyWord(db, QStringLiteral("SELECT word FROM %1 WHERE rowid = ?").arg(vocabularyTable(n))),
          addWord(db, QStringLiteral("INSERT INTO %1(rowid, word) VALUES (?, ?)").arg(vocabularyTable(n))),
          isPending(db, QStringLiteral("SELECT 1 FROM %1 WHERE pk = ?").arg(pendingTable(n))),
          unqueue(db, QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(pendingTable(n)))
    {
    }

    bool ready() const
    {
        return held && oldText && dropOld && deleteWords && deleteGrams && newText && insertWords &&
               insertGrams && vocabularyWord && addWord && isPending && unqueue;
    }

    bool pending(qint64 key)
    {
        isPending.reset();
        sqlite3_bind_int64(isPending.handle, 1, key);
        return sqlite3_step(isPending.handle) == SQLITE_ROW;
    }

    static bool run(Statement& statement)
    {
        const int status = sqlite3_step(statement.handle);
        statement.reset();
        return status == SQLITE_DONE;
    }

    // `text` (as the object layer reads it, any stored value as text) in or
    // out of the word and short-word tables for row `key`.
    bool apply(Statement& words, Statement& grams, qint64 key, const QByteArray& folded)
    {
        for (Statement* statement : {&words, &grams}) {
            sqlite3_bind_int64(statement->handle, 1, key);
            sqlite3_bind_text(statement->handle, 2, folded.constData(), int(folded.size()), SQLITE_STATIC);
            if (!run(*statement))
                return false;
        }
        return true;
    }

    static QByteArray folded(Statement& statement)
    {
        return SearchIndex::foldedText(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.handle, 0)),
                              sqlite3_column_bytes(statement.handle, 0)));
    }

    // Adds the words of `folded` the vocabulary lacks.
    bool learn(const QByteArray& folded)
    {
        bool ok = true;
        forEachWord(folded.constData(), int(folded.size()), [&](int from, int to) {
            const std::string_view word(folded.constData() + from, size_t(to - from));
            qint64 key = wordKey(word);
            for (int attempt = 0; attempt < WordKeyTries; ++attempt, key = (key + 1) & qint64(~0ull >> 1)) {
                vocabularyWord.reset();
                sqlite3_bind_int64(vocabularyWord.handle, 1, key);
                const int status = sqlite3_step(vocabularyWord.handle);
                if (status == SQLITE_ROW) {
                    const std::string_view known(
                        static_cast<const char*>(sqlite3_column_blob(vocabularyWord.handle, 0)),
                        size_t(sqlite3_column_bytes(vocabularyWord.handle, 0)));
                    if (known == word)
                        return true;
                    continue;
                }
                vocabularyWord.reset();
                if (status != SQLITE_DONE)
                    return ok = false;
                sqlite3_bind_int64(addWord.handle, 1, key);
                sqlite3_bind_text(addWord.handle, 2, word.data(), int(word.size()), SQLITE_STATIC);
                return ok = run(addWord);
            }
            // (Sixteen other words on its keys: a vocabulary not made by us.)
            fault = SQLITE_CORRUPT;
            return ok = false;
        });
        vocabularyWord.reset();
        return ok;
    }

    // Brings one row's entry up to date with its text; adds the bytes of
    // text indexed to `bytes`.
    bool index(qint64 key, qint64* bytes)
    {
        held.reset();
        sqlite3_bind_int64(held.handle, 1, key);
        const bool inIndex = sqlite3_step(held.handle) == SQLITE_ROW;
        held.reset();
        if (inIndex) {
            // The text it was indexed with, which the triggers kept.
            oldText.reset();
            sqlite3_bind_int64(oldText.handle, 1, key);
            if (sqlite3_step(oldText.handle) != SQLITE_ROW ||
                sqlite3_column_type(oldText.handle, 0) == SQLITE_NULL) {
                oldText.reset();
                fault = SQLITE_CORRUPT;
                return false;
            }
            const QByteArray old = folded(oldText);
            oldText.reset();
            if (!apply(deleteWords, deleteGrams, key, old))
                return false;
            --added;
        }
        sqlite3_bind_int64(dropOld.handle, 1, key);
        if (!run(dropOld))
            return false;
        newText.reset();
        sqlite3_bind_int64(newText.handle, 1, key);
        if (sqlite3_step(newText.handle) == SQLITE_ROW &&
            sqlite3_column_type(newText.handle, 0) != SQLITE_NULL) {
            const QByteArray text = folded(newText);
            newText.reset();
            *bytes += text.size();
            if (!apply(insertWords, insertGrams, key, text) || !learn(text))
                return false;
            ++added;
        }
        newText.reset();
        sqlite3_bind_int64(unqueue.handle, 1, key);
        return run(unqueue);
    }

    // The count of rows held follows what was indexed.
    bool count(sqlite3* db, const SearchIndex::Names& n)
    {
        return added == 0 ||
               exec(db, QStringLiteral("UPDATE %1 SET indexed = indexed + %2").arg(stateTable(n)).arg(added));
    }

    // SQLite's code of what failed.
    int failure(sqlite3* db) const { return fault != SQLITE_OK ? fault : sqlite3_extended_errcode(db); }
};

// The Unicode tables the texts are folded by.
qint64 foldingVersion()
{
    return qint64(QChar::currentUnicodeVersion());
}

} // namespace

QByteArray SearchIndex::foldedText(const QString& text)
{
    return kFolding.fold(text).toUtf8();
}

bool SearchIndex::registerTokenizer(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (!api)
        return false;
    fts5_tokenizer grams{gramsCreate, gramsDelete, gramsTokenize};
    fts5_tokenizer words{gramsCreate, gramsDelete, wordsTokenize};
    return api->xCreateTokenizer(api, GramsTokenizer, nullptr, &grams, nullptr) == SQLITE_OK &&
           api->xCreateTokenizer(api, WordsTokenizer, nullptr, &words, nullptr) == SQLITE_OK;
}

bool SearchIndex::migrate(sqlite3* db, const Names& n, QString* error)
{
    bool existed = false;
    {
        Statement statement(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
        const QByteArray name = tableName("Words", n).toUtf8();
        sqlite3_bind_text(statement.handle, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        existed = statement && sqlite3_step(statement.handle) == SQLITE_ROW &&
                  sqlite3_column_int(statement.handle, 0) > 0;
    }
    if (!exec(db, QStringLiteral("SAVEPOINT quillary_search_index")))
        return false;
    const QString table = sqlQuoted(n.entity);
    const QString pending = pendingTable(n);
    // A row indexed (not pending) holds in the index the text it has until
    // this change: that text is kept for taking it out. A row pending
    // already keeps what it kept then.
    const QString keepOld =
        QStringLiteral("INSERT OR IGNORE INTO %1 (pk, text) SELECT old.pk, old.%2 WHERE NOT EXISTS "
                       "(SELECT 1 FROM %3 WHERE pk = old.pk); ")
            .arg(oldTextsTable(n), sqlQuoted(n.attribute), pending);
    auto trigger = [&](const char* name, const QString& event, const QString& keep, const char* rows) {
        return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3 BEGIN "
                              "%4INSERT OR IGNORE INTO %5 (pk) VALUES %6; END")
            .arg(sqlQuoted(triggerName("", name, n)), event, table, keep, pending, QLatin1String(rows));
    };
    const QStringList statements{
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(folded, tokenize='%2', content='', "
                       "detail=none)")
            .arg(wordTable(n), QLatin1String(WordsTokenizer)),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(word, tokenize='trigram "
                       "case_sensitive 1', detail=full)")
            .arg(vocabularyTable(n)),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(folded, tokenize='%2', content='', "
                       "detail=none)")
            .arg(gramTable(n), QLatin1String(GramsTokenizer)),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (pk INTEGER PRIMARY KEY)").arg(pending),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (pk INTEGER PRIMARY KEY, text)").arg(oldTextsTable(n)),
        trigger("Insert", QStringLiteral("INSERT"), QString(), "(new.pk)"),
        trigger("Update", QStringLiteral("UPDATE OF %1").arg(sqlQuoted(n.attribute)), keepOld,
                "(old.pk), (new.pk)"),
        trigger("Delete", QStringLiteral("DELETE"), keepOld, "(old.pk)"),
    };
    QStringList all = statements;
    // The generations: a new index (or one from before they were kept)
    // starts in step with the store, holding the rows it holds.
    if (!existed)
        all << QStringLiteral("DROP TABLE IF EXISTS %1").arg(stateTable(n));
    all << QStringLiteral(
               "CREATE TABLE IF NOT EXISTS %1 (name TEXT PRIMARY KEY, generation INTEGER NOT NULL)")
               .arg(generations())
        << QStringLiteral("INSERT OR IGNORE INTO %1 (name, generation) VALUES (%2, 0)")
               .arg(generations(), literal(generationName(n)))
        << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (generation INTEGER NOT NULL, indexed INTEGER NOT "
                          "NULL, folding INTEGER NOT NULL)")
               .arg(stateTable(n))
        << QStringLiteral(
               "INSERT INTO %1 (generation, indexed, folding) SELECT (SELECT generation FROM %2 WHERE name = "
               "%3), (SELECT count(*) FROM %4), %5 WHERE NOT EXISTS (SELECT 1 FROM %1)")
               .arg(stateTable(n), generations(), literal(generationName(n)),
                    sqlQuoted(tableName("Words", n) + QStringLiteral("_docsize")))
               .arg(foldingVersion());
    if (!existed)
        all << QStringLiteral("INSERT OR IGNORE INTO %1 (pk) SELECT pk FROM %2").arg(pending, table);
    // The copied columns follow every write in plain SQL too.
    const QString rows = rowsTable(n);
    QStringList columns{QStringLiteral("pk")};
    for (const QString& column : n.columns)
        columns << sqlQuoted(column);
    auto values = [&](const char* row) {
        QStringList list;
        for (const QString& column : columns)
            list << QLatin1String(row) + QLatin1Char('.') + column;
        return list.join(u", ");
    };
    auto rowsTrigger = [&](const char* name, const QString& event, const QString& action) {
        return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3 BEGIN %4; END")
            .arg(sqlQuoted(QStringLiteral("QuillarySearchRows%1_%2_%3")
                               .arg(QLatin1String(name), n.entity, n.attribute)),
                 event, table, action);
    };
    const QString copy =
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)").arg(rows, columns.join(u", "));
    const bool rowsExisted = [&] {
        Statement statement(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
        const QByteArray name = tableName("Rows", n).toUtf8();
        sqlite3_bind_text(statement.handle, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        return statement && sqlite3_step(statement.handle) == SQLITE_ROW &&
               sqlite3_column_int(statement.handle, 0) > 0;
    }();
    QStringList copied = n.columns;
    for (QString& column : copied)
        column = sqlQuoted(column);
    all << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (pk INTEGER PRIMARY KEY%2)")
               .arg(rows, copied.isEmpty() ? QString() : QStringLiteral(", ") + copied.join(u", "))
        << rowsTrigger("Insert", QStringLiteral("INSERT"), copy.arg(values("new")))
        << rowsTrigger("Update",
                       copied.isEmpty() ? QStringLiteral("UPDATE OF pk")
                                        : QStringLiteral("UPDATE OF %1").arg(copied.join(u", ")),
                       copy.arg(values("new")))
        << rowsTrigger("Delete", QStringLiteral("DELETE"),
                       QStringLiteral("DELETE FROM %1 WHERE pk = old.pk").arg(rows));
    // The rows already in the file are copied in batches, the first here
    // and the others in the background (indexPending()): a copy reads every
    // row whole, which in a large file takes seconds.
    if (!rowsExisted)
        all << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (copied INTEGER)").arg(rowsToCopyTable(n))
            << QStringLiteral("INSERT INTO %1 (copied) VALUES (NULL)").arg(rowsToCopyTable(n));
    // Saves leave the merging of the index's segments to the builder
    // (mergeSegments()): a save that merged would take many times as long.
    // A save still merges once a level holds this many segments, should
    // nothing else have merged them.
    for (const char* kind : FullTextKinds) {
        const QString index = sqlQuoted(tableName(kind, n));
        for (const auto& [key, value] : {std::pair{"automerge", 0}, std::pair{"crisismerge", 64}}) {
            // (A new index has no settings table before the statements run.)
            Statement current(
                db, QStringLiteral("SELECT v FROM %1 WHERE k = '%2'")
                        .arg(sqlQuoted(tableName(kind, n) + QStringLiteral("_config")), QLatin1String(key)));
            const bool set = current && sqlite3_step(current.handle) == SQLITE_ROW &&
                             sqlite3_column_int(current.handle, 0) == value;
            if (!set)
                all << QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('%2', %3)")
                           .arg(index, QLatin1String(key))
                           .arg(value);
        }
    }
    bool ok = true;
    for (const QString& sql : all)
        ok = ok && exec(db, sql);
    bool more = false;
    ok = ok && (rowsExisted || copyRows(db, n, &more));
    if (!ok) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        exec(db, QStringLiteral("ROLLBACK TO quillary_search_index"));
        exec(db, QStringLiteral("RELEASE quillary_search_index"));
        return false;
    }
    return exec(db, QStringLiteral("RELEASE quillary_search_index"));
}

bool SearchIndex::copyRows(sqlite3* db, const Names& names, bool* more)
{
    *more = false;
    if (columnsCopied(db, names))
        return true;
    QStringList columns{QStringLiteral("pk")};
    for (const QString& column : names.columns)
        columns << sqlQuoted(column);
    const QString todo = rowsToCopyTable(names);
    std::optional<qint64> copied;
    if (!rowsCopiedUpTo(db, names, &copied))
        return false;
    // The condition on the keys not copied yet.
    const QString after = copied ? QStringLiteral("WHERE pk > %1").arg(*copied) : QString();
    qint64 count = 0, upTo = 0;
    {
        Statement last(
            db, QStringLiteral("SELECT max(pk), count(*) FROM (SELECT pk FROM %1 %2 ORDER BY pk LIMIT %3)")
                    .arg(sqlQuoted(names.entity), after)
                    .arg(CopyRowsPerBatch));
        if (!last || sqlite3_step(last.handle) != SQLITE_ROW)
            return false;
        count = sqlite3_column_int64(last.handle, 1);
        upTo = sqlite3_column_int64(last.handle, 0);
    }
    // Rows written meanwhile were copied by the triggers; a batch takes the
    // rows as they are now, which is what the triggers wrote.
    if (count > 0 &&
        !exec(db, QStringLiteral("INSERT OR REPLACE INTO %1 (%2) SELECT %2 FROM %3 %4 %5 pk <= %6")
                      .arg(rowsTable(names), columns.join(u", "), sqlQuoted(names.entity), after,
                           after.isEmpty() ? QStringLiteral("WHERE") : QStringLiteral("AND"))
                      .arg(upTo)))
        return false;
    if (count < CopyRowsPerBatch)
        return exec(db, QStringLiteral("DROP TABLE %1").arg(todo));
    *more = true;
    return exec(db, QStringLiteral("UPDATE %1 SET copied = %2").arg(todo).arg(upTo));
}

bool SearchIndex::rowsCopiedUpTo(sqlite3* db, const Names& names, std::optional<qint64>* upTo)
{
    Statement copied(db, QStringLiteral("SELECT copied FROM %1 LIMIT 1").arg(rowsToCopyTable(names)));
    if (!copied || sqlite3_step(copied.handle) != SQLITE_ROW)
        return false;
    if (sqlite3_column_type(copied.handle, 0) == SQLITE_NULL)
        upTo->reset();
    else
        *upTo = sqlite3_column_int64(copied.handle, 0);
    return true;
}

bool SearchIndex::columnsCopied(sqlite3* db, const Names& names)
{
    Statement statement(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = %1")
                                .arg(literal(tableName("RowsToCopy", names))));
    return statement && sqlite3_step(statement.handle) == SQLITE_ROW &&
           sqlite3_column_int(statement.handle, 0) == 0;
}

bool SearchIndex::indexKeys(sqlite3* db, const Names& names, const std::vector<qint64>& keys,
                            qint64 budgetBytes, bool* left, int* failure)
{
    *left = false;
    if (keys.empty())
        return true;
    if (!exec(db, QStringLiteral("SAVEPOINT quillary_search_keys")))
        return false;
    Indexer indexer(db, names);
    bool ok = indexer.ready();
    qint64 bytes = 0;
    for (size_t i = 0; ok && i < keys.size(); ++i) {
        if (!indexer.pending(keys[i]))
            continue;
        if (bytes >= budgetBytes) {
            *left = true;
            continue;
        }
        ok = indexer.index(keys[i], &bytes);
    }
    indexer.isPending.reset();
    ok = ok && indexer.count(db, names);
    if (!ok && failure)
        *failure = indexer.failure(db);
    if (!ok) {
        // The rows stay pending, to be indexed later; the save goes on.
        *left = true;
        exec(db, QStringLiteral("ROLLBACK TO quillary_search_keys"));
    }
    exec(db, QStringLiteral("RELEASE quillary_search_keys"));
    return ok;
}

std::optional<qint64> SearchIndex::indexPending(sqlite3* db, const Names& names, int limit, qint64 maxBytes,
                                                int* failure)
{
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"))) {
        if (failure)
            *failure = sqlite3_extended_errcode(db);
        return std::nullopt;
    }
    auto fail = [&]() -> std::optional<qint64> {
        if (failure)
            *failure = sqlite3_extended_errcode(db);
        exec(db, QStringLiteral("ROLLBACK"));
        return std::nullopt;
    };
    bool moreToCopy = false;
    if (!copyRows(db, names, &moreToCopy))
        return fail();
    std::vector<qint64> keys;
    {
        Statement statement(
            db, QStringLiteral("SELECT pk FROM %1 ORDER BY pk LIMIT %2").arg(pendingTable(names)).arg(limit));
        std::optional<std::vector<qint64>> pending = statement ? column(statement) : std::nullopt;
        if (!pending)
            return fail();
        keys = std::move(*pending);
    }
    {
        Indexer indexer(db, names);
        if (!indexer.ready())
            return fail();
        qint64 bytes = 0;
        for (qint64 key : keys) {
            if (!indexer.index(key, &bytes)) {
                const int code = indexer.failure(db);
                fail();
                if (failure)
                    *failure = code;
                return std::nullopt;
            }
            // A transaction holds the write lock: keep it short for the
            // application's saves.
            if (bytes > maxBytes)
                break;
        }
        if (!indexer.count(db, names))
            return fail();
    }
    qint64 remaining = -1;
    {
        Statement statement(db, QStringLiteral("SELECT count(*) FROM %1").arg(pendingTable(names)));
        if (statement && sqlite3_step(statement.handle) == SQLITE_ROW)
            remaining = sqlite3_column_int64(statement.handle, 0);
    }
    // Every row indexed: a step of merging the segments the saves left
    // (each save adds one), a few pages at a time so that a save waiting
    // for the store is not held up for long. SQLite counts two changes or
    // more when it merged something, and there may be more to merge.
    if (remaining == 0) {
        for (const char* kind : FullTextKinds) {
            const int before = sqlite3_total_changes(db);
            if (!exec(db, QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('merge', 64)")
                              .arg(sqlQuoted(tableName(kind, names)))))
                return fail();
            if (sqlite3_total_changes(db) - before >= 2)
                remaining = 1;
        }
    }
    if (remaining < 0 || !exec(db, QStringLiteral("COMMIT")))
        return fail();
    return moreToCopy ? std::max<qint64>(remaining, 1) : remaining;
}

namespace {

QString nameList(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted << literal(name);
    return quoted.join(u", ");
}

// The copied columns of the rows copied so far that differ from the
// table's, both ways.
QString rowsDifferSql(const SearchIndex::Names& n)
{
    QStringList columns{QStringLiteral("pk")};
    for (const QString& column : n.columns)
        columns << sqlQuoted(column);
    const QString list = columns.join(u", ");
    return QStringLiteral("SELECT (SELECT count(*) FROM (SELECT %1 FROM %2 EXCEPT SELECT %1 FROM %3)) + "
                          "(SELECT count(*) FROM (SELECT %1 FROM %3 EXCEPT SELECT %1 FROM %2))")
        .arg(list, sqlQuoted(n.entity), rowsTable(n));
}

} // namespace

namespace searchindex {

// The store's generation and the index's agree.
QString inStepSql(const SearchIndex::Names& n)
{
    return QStringLiteral("SELECT (SELECT generation FROM %1) = (SELECT generation FROM %2 WHERE name = %3)")
        .arg(stateTable(n), generations(), literal(generationName(n)));
}

} // namespace searchindex

SearchIndex::Health SearchIndex::check(sqlite3* db, const Names& n)
{
    const QStringList tables = indexTables(n);
    const QStringList triggers = indexTriggers(n);
    const auto count = [&](const QStringList& names) {
        return number(
            db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN (%1)").arg(nameList(names)));
    };
    const std::optional<qint64> present = count(tables + triggers);
    const std::optional<qint64> stamped = count({tableName("State", n)});
    const std::optional<qint64> former = count(formerTables(n));
    if (!present || !stamped || former != 0)
        return Health::Damaged;
    // (A build without the index drops it all, but not what it does not
    // know of.)
    if (*present == 0)
        return Health::Absent;
    if (*present != tables.size() + triggers.size())
        return Health::Damaged;
    // The triggers of the index's first form, which another build may have
    // made again, keep no old texts; and none is kept for a row not
    // pending.
    const std::optional<qint64> keepingOld = number(
        db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (%1) AND "
                           "instr(sql, %2) > 0")
                .arg(nameList({triggerName("", "Update", n), triggerName("", "Delete", n)}),
                     literal(oldTextsTable(n))));
    const std::optional<qint64> strayOld =
        number(db, QStringLiteral("SELECT count(*) FROM %1 WHERE pk NOT IN (SELECT pk FROM %2)")
                       .arg(oldTextsTable(n), pendingTable(n)));
    if (keepingOld != 2 || strayOld != 0)
        return Health::Damaged;
    // An index from before the generations were kept: stamped as it is.
    if (*stamped == 0)
        return Health::Sound;
    // Rows are taken out of the index by their old texts folded anew: by
    // other Unicode tables (another Qt), they would not give the words
    // they were indexed with.
    if (number(db, QStringLiteral("SELECT folding FROM %1").arg(stateTable(n))) != foldingVersion())
        return Health::Damaged;
    const std::optional<qint64> inStep = number(db, inStepSql(n));
    const std::optional<qint64> indexed =
        number(db, QStringLiteral("SELECT indexed FROM %1").arg(stateTable(n)));
    const std::optional<qint64> held =
        number(db, QStringLiteral("SELECT count(*) FROM %1")
                       .arg(sqlQuoted(tableName("Words", n) + QStringLiteral("_docsize"))));
    if (inStep != 1 || !indexed || indexed != held)
        return Health::Damaged;
    // Every row has its copy (once the copy is made).
    if (columnsCopied(db, n) &&
        number(db, QStringLiteral("SELECT count(*) FROM %1").arg(rowsTable(n))) !=
            number(db, QStringLiteral("SELECT count(*) FROM %1").arg(sqlQuoted(n.entity))))
        return Health::Damaged;
    return Health::Sound;
}

SearchIndex::Verdict SearchIndex::verify(sqlite3* db, const Names& n)
{
    auto verdict = [&](int status) {
        const int code = status & 0xff;
        if (code == SQLITE_OK || code == SQLITE_DONE)
            return Verdict::Sound;
        return code == SQLITE_INTERRUPT || code == SQLITE_BUSY || code == SQLITE_LOCKED ? Verdict::Unfinished
                                                                                        : Verdict::Damaged;
    };
    // The copy first, read as one state of the file.
    if (!exec(db, QStringLiteral("BEGIN")))
        return Verdict::Unfinished;
    std::optional<qint64> differ = 0;
    int status = SQLITE_OK;
    if (columnsCopied(db, n)) {
        Statement statement(db, rowsDifferSql(n));
        status = statement ? sqlite3_step(statement.handle) : sqlite3_errcode(db);
        differ =
            status == SQLITE_ROW ? std::optional(sqlite3_column_int64(statement.handle, 0)) : std::nullopt;
        if (!differ)
            status = sqlite3_extended_errcode(db);
    }
    exec(db, QStringLiteral("ROLLBACK"));
    if (!differ)
        return verdict(status);
    if (*differ > 0)
        return Verdict::Damaged;
    // (Of the tables without the texts, FTS5 checks how their pages hold
    // together.)
    for (const char* kind : FullTextKinds) {
        const QString table = sqlQuoted(tableName(kind, n));
        const int rc = sqlite3_exec(
            db,
            QStringLiteral("INSERT INTO %1 (%1) VALUES ('integrity-check')").arg(table).toUtf8().constData(),
            nullptr, nullptr, nullptr);
        const Verdict found = verdict(rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db));
        if (found != Verdict::Sound)
            return found;
    }
    // Every word of the word table is in the vocabulary, or searches would
    // not find its rows.
    const QString terms = sqlQuoted(tableName("WordsTerms", n));
    if (!exec(db,
              QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.%1 USING fts5vocab(main, %2, 'row')")
                  .arg(terms, wordTable(n))))
        return verdict(sqlite3_extended_errcode(db));
    if (!exec(db, QStringLiteral("BEGIN")))
        return Verdict::Unfinished;
    Statement term(db, QStringLiteral("SELECT term FROM temp.%1").arg(terms));
    Statement known(db, QStringLiteral("SELECT word FROM %1 WHERE rowid = ?").arg(vocabularyTable(n)));
    status = term && known ? SQLITE_ROW : sqlite3_extended_errcode(db);
    bool missing = false;
    qint64 inUse = 0;
    while (!missing && status == SQLITE_ROW && (status = sqlite3_step(term.handle)) == SQLITE_ROW) {
        ++inUse;
        const std::string_view word(static_cast<const char*>(sqlite3_column_blob(term.handle, 0)),
                                    size_t(sqlite3_column_bytes(term.handle, 0)));
        missing = true;
        qint64 key = wordKey(word);
        for (int attempt = 0; missing && attempt < WordKeyTries;
             ++attempt, key = (key + 1) & qint64(~0ull >> 1)) {
            known.reset();
            sqlite3_bind_int64(known.handle, 1, key);
            const int found = sqlite3_step(known.handle);
            if (found != SQLITE_ROW) {
                if (found != SQLITE_DONE) {
                    status = found;
                    missing = false;
                }
                break;
            }
            missing = std::string_view(static_cast<const char*>(sqlite3_column_blob(known.handle, 0)),
                                       size_t(sqlite3_column_bytes(known.handle, 0))) != word;
        }
    }
    if (status != SQLITE_DONE && status != SQLITE_ROW)
        status = sqlite3_extended_errcode(db);
    term.reset();
    known.reset();
    exec(db, QStringLiteral("ROLLBACK"));
    if (missing)
        return Verdict::Damaged;
    const Verdict found = verdict(status == SQLITE_ROW ? SQLITE_OK : status);
    return found == Verdict::Sound ? pruneVocabulary(db, n, inUse) : found;
}

SearchIndex::Verdict SearchIndex::pruneVocabulary(sqlite3* db, const Names& n, qint64 inUse)
{
    // The words a row no longer holds stay in the vocabulary (the word
    // table forgets them, the vocabulary is not told): once they are many
    // (a long text pasted and taken out again leaves twice its length in
    // pieces), those no row holds go.
    const std::optional<qint64> known =
        number(db, QStringLiteral("SELECT count(*) FROM %1")
                       .arg(sqlQuoted(tableName("Vocabulary", n) + QStringLiteral("_content"))));
    if (!known)
        return Verdict::Unfinished;
    if (*known <= 2 * inUse + PrunedAbove)
        return Verdict::Sound;
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE")))
        return Verdict::Unfinished;
    std::vector<qint64> unused;
    int status = SQLITE_OK;
    {
        Statement words(db, QStringLiteral("SELECT id, c0 FROM %1")
                                .arg(sqlQuoted(tableName("Vocabulary", n) + QStringLiteral("_content"))));
        Statement held(db, QStringLiteral("SELECT 1 FROM temp.%1 WHERE term = ?")
                               .arg(sqlQuoted(tableName("WordsTerms", n))));
        status = words && held ? SQLITE_ROW : SQLITE_ERROR;
        while (status == SQLITE_ROW && (status = sqlite3_step(words.handle)) == SQLITE_ROW) {
            held.reset();
            sqlite3_bind_value(held.handle, 1, sqlite3_column_value(words.handle, 1));
            const int found = sqlite3_step(held.handle);
            if (found == SQLITE_DONE)
                unused.push_back(sqlite3_column_int64(words.handle, 0));
            else if (found != SQLITE_ROW)
                status = found;
        }
        held.reset();
    }
    {
        Statement drop(db, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(vocabularyTable(n)));
        if (status == SQLITE_DONE && !drop)
            status = SQLITE_ERROR;
        for (size_t i = 0; status == SQLITE_DONE && i < unused.size(); ++i) {
            sqlite3_bind_int64(drop.handle, 1, unused[i]);
            if (!Indexer::run(drop))
                status = sqlite3_extended_errcode(db);
        }
    }
    if (status != SQLITE_DONE || !exec(db, QStringLiteral("COMMIT"))) {
        const int code = status == SQLITE_DONE ? sqlite3_extended_errcode(db) : status;
        exec(db, QStringLiteral("ROLLBACK"));
        // A save came (the check is stopped for it), or the file is locked.
        return (code & 0xff) == SQLITE_INTERRUPT || (code & 0xff) == SQLITE_BUSY ||
                       (code & 0xff) == SQLITE_LOCKED
                   ? Verdict::Unfinished
                   : Verdict::Damaged;
    }
    return Verdict::Sound;
}

bool SearchIndex::stamp(sqlite3* db, const Names& n, bool indexed)
{
    if (indexed && !exec(db, QStringLiteral("UPDATE %1 SET generation = generation + 1 WHERE generation = "
                                            "(SELECT generation FROM %2 WHERE name = %3)")
                                 .arg(stateTable(n), generations(), literal(generationName(n)))))
        return false;
    return exec(db, QStringLiteral("UPDATE %1 SET generation = generation + 1 WHERE name = %2")
                        .arg(generations(), literal(generationName(n))));
}

bool SearchIndex::dropTriggers(sqlite3* db, const Names& n)
{
    for (const QString& trigger : indexTriggers(n)) {
        if (!exec(db, QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(sqlQuoted(trigger))))
            return false;
    }
    return true;
}

bool SearchIndex::rebuild(sqlite3* db, const Names& n, QString* error)
{
    auto fail = [&] {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        exec(db, QStringLiteral("ROLLBACK"));
        return false;
    };
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE")))
        return fail();
    bool dropped = dropTriggers(db, n);
    for (const QString& table : {tableName("", n), tableName("Words", n), tableName("Vocabulary", n),
                                 tableName("Short", n), tableName("OldTexts", n), tableName("Pending", n),
                                 tableName("Rows", n), tableName("RowsToCopy", n), tableName("State", n)})
        dropped = dropped && exec(db, QStringLiteral("DROP TABLE IF EXISTS %1").arg(sqlQuoted(table)));
    if (!dropped) {
        // A damaged page stops a drop (SQLite frees every page of the
        // table), and so does a full-text table missing one of its own
        // tables: the schema forgets them instead.
        log(QStringLiteral("The search index could not be dropped (%1); it is taken out of the schema")
                .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        exec(db, QStringLiteral("ROLLBACK"));
        if (!exec(db, QStringLiteral("BEGIN IMMEDIATE")))
            return fail();
        int defensive = 0;
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        const bool forgotten =
            exec(db, QStringLiteral("PRAGMA writable_schema=ON")) &&
            exec(db, QStringLiteral("DELETE FROM sqlite_master WHERE name IN (%1)")
                         .arg(nameList(indexTables(n) + indexTriggers(n) + formerTables(n) +
                                       QStringList{tableName("RowsToCopy", n), tableName("State", n)})));
        exec(db, QStringLiteral("PRAGMA writable_schema=RESET"));
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, defensive, nullptr);
        if (!forgotten)
            return fail();
    }
    // Made anew, stamped in step with the store, every row pending.
    if (!migrate(db, n, error))
        return fail();
    if (!exec(db, QStringLiteral("UPDATE %1 SET generation = (SELECT generation FROM %2 WHERE name = %3)")
                      .arg(stateTable(n), generations(), literal(generationName(n)))) ||
        !exec(db, QStringLiteral("COMMIT")))
        return fail();
    return true;
}

QString SearchIndex::copiedColumnsTable(const Names& names)
{
    return rowsTable(names);
}

} // namespace platform
