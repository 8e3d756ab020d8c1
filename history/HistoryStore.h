// SPDX-License-Identifier: MIT
#pragma once
// The history file's tables and what is done with them: the schema and its
// migrations, one transaction per cycle, the pruning of what has aged out,
// and the reads behind the pages.
#include "history/History.h"
#include "history/Sqlite.h"

#include <optional>
#include <unordered_map>

namespace history {

// Opens the file and brings its schema to the current version. A file of a
// newer version than this program knows is refused (ESqlite with
// SQLITE_NOTADB's meaning left aside: it is not damaged, so it stays).
void OpenSchema(TSqliteDb& db);
constexpr int HistorySchemaVersion = 2;

class THistoryStore {
public:
    THistoryStore(const std::string& path, const THistorySettings& settings, const std::vector<std::string>& labels);

    // One transaction: the cycle's rows, the roll-ups and the outages.
    void Write(const TCycleRecord& record);
    // Removes what is older than the settings keep.
    void Prune(double now);
    std::vector<THostUptime> Uptimes(double now);
    std::vector<std::vector<TRecentTurn>> Recent(std::size_t count);

private:
    TSqliteDb FDb;
    THistorySettings FSettings;
    std::vector<std::int64_t> FHostIds;
    std::vector<std::optional<double>> FOpenOutage;  // start of the outage going on
    TSqliteStatement FInsertCycle;
    TSqliteStatement FUpsertRollup;
    TSqliteStatement FOpenOutageRow;
    TSqliteStatement FCloseOutage;
    // [Maintenance]: the start of each host's window going on, and the row
    // that keeps the window.
    std::vector<std::optional<double>> FOpenMaintenance;
    TSqliteStatement FMaintenanceRow;
};

// The windows a host spent in maintenance, from its first turn in each to
// the window's end, oldest first (for the pages).
std::vector<TOutage> ReadMaintenance(TSqliteDb& db, std::string_view label, double from);

// Reads for the pages.
std::vector<THistoryStep> ReadSteps(TSqliteDb& db, std::string_view label, THistory::TSource source, double from);
std::vector<TOutage> ReadOutages(TSqliteDb& db, std::string_view label, double from);
THostUptime ReadUptime(TSqliteDb& db, std::string_view label, double now);

// The sorted round trips as the file keeps them: decimal milliseconds
// separated by commas.
std::string RoundTripsText(const std::vector<double>& sortedMs);
std::vector<double> ParseRoundTrips(std::string_view text);

}  // namespace history
