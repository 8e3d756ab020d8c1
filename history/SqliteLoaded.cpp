// SPDX-License-Identifier: MIT
// SQLite loaded on demand, by the soname the build found
// (KORVANE_SQLITE_FILE, from CMake).
#include "history/SqliteLibrary.h"

#include "platform/LibraryOnDemand.h"

namespace history {

namespace {

TSqliteLibrary SqliteEntries() {
    const platform::TLibraryOnDemand library(KORVANE_SQLITE_FILE);
    TSqliteLibrary entries;
#define KORVANE_SQLITE_LOOKUP(name) entries.name = library.Entry<decltype(&::name)>(#name);
    KORVANE_SQLITE_ENTRIES(KORVANE_SQLITE_LOOKUP)
#undef KORVANE_SQLITE_LOOKUP
    return entries;
}

}  // namespace

const TSqliteLibrary& Sqlite() {
    // A failed load leaves it unset: the history's next attempt tries again.
    static const TSqliteLibrary entries = SqliteEntries();
    return entries;
}

}  // namespace history
