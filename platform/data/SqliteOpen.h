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

// How many KiB of the file's pages a connection keeps. SQLite's own bound is
// 2 MB a connection, held for the connection's life, and the start alone
// filled it on each: the list's read and the history prune's go through
// every note, texts and all, and the look at the search index through the
// whole index; a search reads its stretch of the index once per word. None
// of them reads a page twice; what is read again (the inner pages of the
// tables, a note opened) is a small part of it, and the system's own cache
// of the file answers the rest nearly as fast.
constexpr int KeptPagesKiB = 256;
// A connection opened for one read of a whole table or index.
constexpr int ScanPagesKiB = 64;
void keepPages(sqlite3* db, int kib);

} // namespace platform
