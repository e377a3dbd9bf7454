#pragma once

// What the search index's writing code and its reader share: the names of
// its tables, statements over them, and the folding its texts are indexed
// with.

#include "platform/data/SearchIndex.h"
#include "platform/predicate/TextFolding.h"

#include <QString>

#include <optional>
#include <vector>

#include <sqlite3.h>

namespace platform::searchindex {

// The texts as the index holds them: case and diacritics folded, as a
// predicate's contains[cd] folds them.
inline constexpr TextFolding kFolding(true, true);

// The name of one of the index's tables (unquoted).
QString tableName(const char* kind, const SearchIndex::Names& n);
// The index's tables, quoted for SQL.
QString wordTable(const SearchIndex::Names& n);
QString vocabularyTable(const SearchIndex::Names& n);
QString gramTable(const SearchIndex::Names& n);
QString pendingTable(const SearchIndex::Names& n);
QString rowsTable(const SearchIndex::Names& n);
// `text` as an SQL string literal.
QString literal(const QString& text);
// SQL whose one number tells whether the store's generation and the
// index's agree.
QString inStepSql(const SearchIndex::Names& n);

struct Statement
{
    sqlite3_stmt* handle = nullptr;
    Statement() = default;
    Statement(sqlite3* db, const QString& sql)
    {
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            handle = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return handle != nullptr; }
    void reset()
    {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
};

bool exec(sqlite3* db, const QString& sql);
// One number from `sql`; nullopt when it could not be read.
std::optional<qint64> number(sqlite3* db, const QString& sql);
// The first column of every row `statement` gives; nullopt when a step
// failed (a damaged page, a lock), rather than the rows read until then.
std::optional<std::vector<qint64>> column(Statement& statement);
// What splits a text into words: white space as a search splits its words,
// and NUL, which no query can spell either.
bool separates(char32_t c);

} // namespace platform::searchindex
