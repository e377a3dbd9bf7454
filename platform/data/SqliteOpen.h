#pragma once

#include <QString>

struct sqlite3;

namespace platform {

// Starts SQLite for this process, set up first to keep no count of its
// memory: that count is kept under one lock that every connection takes at
// each allocation, so that reads on several threads at once (the search
// index's ranges) waited on one another. Nothing here reads the count. Later
// calls only answer whether SQLite started.
bool startSqlite();

// sqlite3_open_v2() for every connection the store makes, SQLite started
// (startSqlite()) before the first one.
int openSqlite(const QString& path, sqlite3** db, int flags);

} // namespace platform
