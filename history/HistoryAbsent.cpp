// SPDX-License-Identifier: MIT
// The history in a build without SQLite (the Windows cross build: the
// library is not cross-built from the archive). Nothing is kept; the
// settings banner says so when HistoryFile is set.
#include "history/History.h"

struct THistory::TImpl {};

THistory::THistory() : FImpl(std::make_unique<TImpl>()) {}
THistory::~THistory() = default;
bool THistory::Available() { return false; }
void THistory::Start(THistorySettings, std::vector<std::string>, TReporter) {}
bool THistory::Enabled() const { return false; }
void THistory::Record(TCycleRecord) {}
void THistory::Flush() {}
void THistory::Reload(std::vector<std::string>) {}
std::shared_ptr<const std::vector<THostUptime>> THistory::Uptimes() const { return nullptr; }
std::shared_ptr<const std::vector<std::vector<TRecentTurn>>> THistory::Recent() const { return nullptr; }
std::vector<THistoryStep> THistory::Steps(std::string_view, TSource, double) const { return {}; }
std::vector<TOutage> THistory::Outages(std::string_view, double) const { return {}; }
std::vector<TOutage> THistory::MaintenanceWindows(std::string_view, double) const { return {}; }
THostUptime THistory::Uptime(std::string_view, double) const { return {}; }
