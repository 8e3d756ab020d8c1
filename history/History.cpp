// SPDX-License-Identifier: MIT
// The history's writer thread and its handling of a failing file. The
// cycle only ever takes a short lock to queue its record; everything that
// touches the file happens here or on the pages' own connection.
#include "history/History.h"

#include "history/HistoryFileClaim.h"
#include "history/HistoryStore.h"
#include "history/SqliteLibrary.h"

#include "platform/BackgroundWriter.h"
#include "platform/LibraryOnDemand.h"
#include "platform/WallClock.h"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace history {

namespace {

// Cycles that may wait for a slow or locked file; beyond that the oldest
// are dropped, since monitoring must not grow without bound behind it.
constexpr std::size_t MaxPending = 64;
constexpr std::size_t RecentTurns = 100;

// Before the file is claimed, so that without the library nothing is made
// on disk; its failure is reported as the file's, and tried again.
void LoadSqlite() {
    try {
        Sqlite();
    } catch (const platform::ELibraryNotLoaded& e) {
        throw std::runtime_error(std::string("the SQLite library cannot be loaded (") + e.what() + ")");
    }
}

}  // namespace

struct THistory::TImpl {
    THistorySettings Settings;
    std::vector<std::string> Labels;
    TReporter Report;

    platform::TBackgroundWriter<TCycleRecord> Writer{MaxPending};

    mutable std::mutex Published;
    std::shared_ptr<const std::vector<THostUptime>> Uptimes;
    std::shared_ptr<const std::vector<std::vector<TRecentTurn>>> Recent;
    std::uint64_t Generation = 0;  // counts the files set aside
    // The file at the path is known to be the history's: until then the
    // pages do not open it (a read-only open of another program's database
    // can still leave its -wal and -shm files behind).
    bool Claimed = false;

    // The writer's own.
    std::unique_ptr<THistoryStore> Store;
    bool Failing = false;
    double LastPrune = 0;
    double LastUptimes = 0;
    bool WrittenOnce = false;

    // The pages' connection.
    mutable std::mutex ReadMutex;
    mutable std::unique_ptr<TSqliteDb> Reader;
    mutable std::uint64_t ReaderGeneration = 0;

    void Begin() noexcept;
    void Relabel() noexcept;
    void Open();
    void Write(const TCycleRecord& record);
    void SetAside();
    void Fail(std::string_view reason) noexcept;
    void PublishUptimes(double now);
    void Say(const std::string& text) noexcept {
        try {
            if (Report) Report(text);
        } catch (...) {
            // Reporting has no one else to report to.
        }
    }

    template <typename Read>
    auto ReadWith(Read read) const -> decltype(read(std::declval<TSqliteDb&>())) {
        std::lock_guard lock(ReadMutex);
        try {
            std::uint64_t generation;
            {
                std::lock_guard published(Published);
                if (!Claimed) return {};
                generation = Generation;
            }
            if (!Reader || ReaderGeneration != generation) {
                Reader.reset();
                Reader = std::make_unique<TSqliteDb>(Settings.Path, true);
                Reader->Exec("PRAGMA busy_timeout=200");
                ReaderGeneration = generation;
            }
            return read(*Reader);
        } catch (const std::exception&) {
            // The page shows no history; the writer reports the file's trouble.
            Reader.reset();
            return {};
        }
    }
};

THistory::THistory() : FImpl(std::make_unique<TImpl>()) {}

THistory::~THistory() { FImpl->Writer.Stop(); }

void THistory::Start(THistorySettings settings, std::vector<std::string> labels, TReporter report) {
    FImpl->Settings = std::move(settings);
    FImpl->Labels = std::move(labels);
    FImpl->Report = std::move(report);
    if (!Enabled()) return;
    // Until the writer has read the file, the labels are its own.
    TImpl* impl = FImpl.get();
    impl->Writer.Start([impl](TCycleRecord& record) { impl->Write(record); }, [impl] { impl->Begin(); });
}

bool THistory::Enabled() const { return !FImpl->Settings.Path.empty(); }

void THistory::Record(TCycleRecord record) {
    if (!Enabled()) return;
    FImpl->Writer.Post(std::move(record));
}

void THistory::Flush() {
    if (!Enabled()) return;
    FImpl->Writer.Flush();
}

void THistory::Reload(std::vector<std::string> labels) {
    if (!Enabled()) return;
    TImpl* impl = FImpl.get();
    impl->Writer.Interpose(
        [impl, &labels] {
            impl->Labels = std::move(labels);
            // Figures in the old order would show under the wrong hosts.
            std::lock_guard published(impl->Published);
            impl->Uptimes = nullptr;
            impl->Recent = nullptr;
        },
        [impl] { impl->Relabel(); });
}

std::shared_ptr<const std::vector<THostUptime>> THistory::Uptimes() const {
    std::lock_guard lock(FImpl->Published);
    return FImpl->Uptimes;
}

std::shared_ptr<const std::vector<std::vector<TRecentTurn>>> THistory::Recent() const {
    std::lock_guard lock(FImpl->Published);
    return FImpl->Recent;
}

std::vector<THistoryStep> THistory::Steps(std::string_view label, TSource source, double from) const {
    if (!Enabled()) return {};
    return FImpl->ReadWith([&](TSqliteDb& db) { return ReadSteps(db, label, source, from); });
}

std::vector<TOutage> THistory::Outages(std::string_view label, double from) const {
    if (!Enabled()) return {};
    return FImpl->ReadWith([&](TSqliteDb& db) { return ReadOutages(db, label, from); });
}

std::vector<TOutage> THistory::MaintenanceWindows(std::string_view label, double from) const {
    if (!Enabled()) return {};
    return FImpl->ReadWith([&](TSqliteDb& db) { return ReadMaintenance(db, label, from); });
}

THostUptime THistory::Uptime(std::string_view label, double now) const {
    if (!Enabled()) return {};
    return FImpl->ReadWith([&](TSqliteDb& db) { return ReadUptime(db, label, now); });
}

// The labels changed: the store is opened again for them.
void THistory::TImpl::Relabel() noexcept {
    Store.reset();
    // New hosts get their figures from their first cycle, as at the start.
    WrittenOnce = false;
    Begin();
}

void THistory::TImpl::Begin() noexcept {
    // What the file holds from earlier runs, for the pages' first cycle.
    try {
        Open();
        auto recent = std::make_shared<const std::vector<std::vector<TRecentTurn>>>(Store->Recent(RecentTurns));
        {
            std::lock_guard lock(Published);
            Recent = std::move(recent);
        }
        PublishUptimes(platform::UnixTimeNow());
    } catch (const ESqlite& e) {
        // A damaged file is set aside now; the first record begins the new one.
        if (e.Corrupt()) {
            SetAside();
        } else {
            Fail(e.what());
        }
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

void THistory::TImpl::Open() {
    if (Store) return;
    LoadSqlite();
    // Only a file of the history's own is opened, and so only such a file
    // can be found damaged and set aside.
    THistoryFileClaim claim;
    try {
        claim = ClaimHistoryFile(Settings.Path);
    } catch (const ENotHistoryFile&) {
        std::lock_guard lock(Published);
        Claimed = false;
        throw;
    }
    {
        std::lock_guard lock(Published);
        Claimed = true;
    }
    Store = std::make_unique<THistoryStore>(Settings.Path, Settings, Labels);
    if (claim == THistoryFileClaim::Unmarked) {
        Say("History file " + Settings.Path + " was made before history files were marked: marked now.");
    }
}

void THistory::TImpl::Write(const TCycleRecord& record) {
    // A damaged file is set aside and the record goes to a new one at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Open();
            Store->Write(record);
            if (record.Time - LastPrune >= 3600) {
                Store->Prune(record.Time);
                LastPrune = record.Time;
            }
            // Figures over a month are a heavy read: once a minute is enough,
            // after the first cycle of the run has shown its own.
            if (!WrittenOnce || record.Time - LastUptimes >= 60) PublishUptimes(record.Time);
            WrittenOnce = true;
            if (Failing) Say("History file " + Settings.Path + " is written again.");
            Failing = false;
            return;
        } catch (const ESqlite& e) {
            Store.reset();
            if (!e.Corrupt() || attempt > 0) {
                Fail(e.what());
                return;
            }
            SetAside();
        } catch (const std::exception& e) {
            Store.reset();
            Fail(e.what());
            return;
        }
    }
}

void THistory::TImpl::SetAside() {
    Store.reset();
    const std::string aside = Settings.Path + ".damaged-" + std::to_string(static_cast<std::int64_t>(platform::UnixTimeNow()));
    std::error_code error;
    std::filesystem::rename(Settings.Path, aside, error);
    if (error) {
        Fail("cannot set the damaged file aside: " + error.message());
        return;
    }
    // The journal belongs to the damaged file, never to the new one.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::rename(Settings.Path + suffix, aside + suffix, ignored);
    }
    {
        std::lock_guard lock(Published);
        ++Generation;
    }
    Say("History file " + Settings.Path + " is damaged: set aside as " + aside + ", a new one begun.");
}

void THistory::TImpl::Fail(std::string_view reason) noexcept {
    if (Failing) return;
    Failing = true;
    try {
        Say("History file " + Settings.Path + " cannot be written: " + std::string(reason));
    } catch (...) {
        // No memory for the text: the next failure tries again.
        Failing = false;
    }
}

void THistory::TImpl::PublishUptimes(double now) {
    auto uptimes = std::make_shared<const std::vector<THostUptime>>(Store->Uptimes(now));
    LastUptimes = now;
    std::lock_guard lock(Published);
    Uptimes = std::move(uptimes);
}

}  // namespace history
