#pragma once

// Sizes read from a notes file, for the benchmarks that print the search
// index beside the text it indexes.

#include <sqlite3.h>

namespace bench {

// The first column of the first row `sql` gives, or -1.
inline double sqliteNumber(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const double value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_double(statement, 0) : -1;
    sqlite3_finalize(statement);
    return value;
}

// The search index's pages, without the copy of the numbers and flags
// beside it (copiedColumnsMB()).
inline double searchIndexMB(sqlite3* db)
{
    return sqliteNumber(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'QuillarySearch%' "
                            "AND name NOT LIKE 'QuillarySearchRows%'") /
           1e6;
}

inline double copiedColumnsMB(sqlite3* db)
{
    return sqliteNumber(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'QuillarySearchRows%'") / 1e6;
}

// The notes' texts as stored, in UTF-8.
inline double indexedTextMB(sqlite3* db)
{
    return sqliteNumber(db, "SELECT sum(length(CAST(text AS BLOB))) FROM Note") / 1e6;
}

} // namespace bench
