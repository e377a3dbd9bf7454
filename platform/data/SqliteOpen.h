#pragma once

#include <QString>

struct sqlite3;

namespace platform {

// sqlite3_open_v2() for every connection the store makes, with SQLite set up
// for this process before its first one: it then keeps no count of its
// memory. That count is kept under one lock that every connection takes at
// each allocation, so that reads on several threads at once (the search
// index's ranges) waited on one another. Nothing here reads the count.
int openSqlite(const QString& path, sqlite3** db, int flags);

} // namespace platform
