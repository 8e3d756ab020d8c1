// SPDX-License-Identifier: MIT
// The history file's schema. Each version's step brings a file of the
// version before it up to date, in place, in one transaction; the version
// is the file's user_version.
#include "history/HistoryFileClaim.h"
#include "history/HistoryStore.h"

#include <sqlite3.h>

namespace history {

namespace {

const char* const Migrations[] = {
    // 0 -> 1
    "CREATE TABLE host(id INTEGER PRIMARY KEY, label TEXT NOT NULL UNIQUE);"
    "CREATE TABLE cycle(host INTEGER NOT NULL, t REAL NOT NULL, verdict INTEGER NOT NULL,"
    " sent INTEGER NOT NULL, received INTEGER NOT NULL, rtt_min REAL, rtt_median REAL, rtt_avg REAL,"
    " rtt_max REAL, rtts TEXT, PRIMARY KEY(host, t)) WITHOUT ROWID;"
    "CREATE INDEX cycle_time ON cycle(t);"
    // period: 3600 (hourly) or 86400 (daily); t: the period's start.
    "CREATE TABLE rollup(period INTEGER NOT NULL, host INTEGER NOT NULL, t INTEGER NOT NULL,"
    " turns INTEGER NOT NULL, answered INTEGER NOT NULL, silent INTEGER NOT NULL, degraded INTEGER NOT NULL,"
    " cutoff INTEGER NOT NULL, sent INTEGER NOT NULL, received INTEGER NOT NULL, rtt_min REAL, rtt_max REAL,"
    " median_sum REAL NOT NULL, median_count INTEGER NOT NULL, PRIMARY KEY(period, host, t)) WITHOUT ROWID;"
    "CREATE TABLE outage(host INTEGER NOT NULL, start REAL NOT NULL, end REAL,"
    " PRIMARY KEY(host, start)) WITHOUT ROWID;",
    // 1 -> 2: maintenance windows. A turn in one is kept as it was judged
    // and marked; the roll-ups count such turns apart (judged: answered,
    // silent or degraded; up: answered or degraded; degraded) so that
    // uptime and its degraded share can leave them out. Each window a host spent in: from its first turn in
    // it to the window's end.
    "ALTER TABLE cycle ADD COLUMN maintenance INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE rollup ADD COLUMN maintenance_judged INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE rollup ADD COLUMN maintenance_up INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE rollup ADD COLUMN maintenance_degraded INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE maintenance(host INTEGER NOT NULL, start REAL NOT NULL, end REAL NOT NULL,"
    " PRIMARY KEY(host, start)) WITHOUT ROWID;",
};

}  // namespace

void OpenSchema(TSqliteDb& db) {
    db.Exec("PRAGMA busy_timeout=2000");
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA synchronous=NORMAL");
    const std::int64_t version = db.Pragma("PRAGMA user_version");
    if (version > HistorySchemaVersion) {
        throw ESqlite(SQLITE_ERROR, "the file is of a newer version (" + std::to_string(version) + ")");
    }
    for (std::int64_t step = version; step < HistorySchemaVersion; ++step) {
        TSqliteTransaction transaction(db);
        db.Exec(Migrations[step]);
        // user_version takes no bound parameter; the number is our own.
        db.Exec(("PRAGMA user_version=" + std::to_string(step + 1)).c_str());
        transaction.Commit();
    }
    // The mark that tells this file from any other is in the file itself
    // before the file is used, not only in its write-ahead log.
    if (db.Pragma("PRAGMA application_id") != HistoryApplicationId) {
        db.Exec(("PRAGMA application_id=" + std::to_string(HistoryApplicationId)).c_str());
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

}  // namespace history
