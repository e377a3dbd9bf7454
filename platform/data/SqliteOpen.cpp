#include "platform/data/SqliteOpen.h"

#include <sqlite3.h>

namespace platform {

bool startSqlite()
{
    static const bool started = [] {
        // Refused when something in the process started SQLite first: it
        // then keeps its count, and works as well otherwise.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    return started;
}

int openSqlite(const QString& path, sqlite3** db, int flags)
{
    startSqlite();
    return sqlite3_open_v2(path.toUtf8().constData(), db, flags, nullptr);
}

void keepPages(sqlite3* db, int kib)
{
    const QByteArray sql = "PRAGMA cache_size=-" + QByteArray::number(kib);
    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
}

} // namespace platform
