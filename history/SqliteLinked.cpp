// SPDX-License-Identifier: MIT
// SQLite linked into the program (the Windows build): the table holds the
// linked functions.
#include "history/SqliteLibrary.h"

namespace history {

const TSqliteLibrary& Sqlite() {
    static const TSqliteLibrary entries = [] {
        TSqliteLibrary linked;
#define KORVANE_SQLITE_LINK(name) linked.name = &::name;
        KORVANE_SQLITE_ENTRIES(KORVANE_SQLITE_LINK)
#undef KORVANE_SQLITE_LINK
        return linked;
    }();
    return entries;
}

}  // namespace history
