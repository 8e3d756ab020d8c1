// SPDX-License-Identifier: MIT
#pragma once
// The entry points of SQLite that the history calls, as one table. On
// Linux the library is loaded when a history file is first opened
// (SqliteLoaded.cpp), so that a service without one never maps it; the
// Windows build links it in (SqliteLinked.cpp).
#include <sqlite3.h>

namespace history {

#define KORVANE_SQLITE_ENTRIES(X)     \
    X(sqlite3_bind_double)            \
    X(sqlite3_bind_int64)             \
    X(sqlite3_bind_null)              \
    X(sqlite3_bind_text64)            \
    X(sqlite3_clear_bindings)         \
    X(sqlite3_close)                  \
    X(sqlite3_close_v2)               \
    X(sqlite3_column_bytes)           \
    X(sqlite3_column_double)          \
    X(sqlite3_column_int64)           \
    X(sqlite3_column_text)            \
    X(sqlite3_column_type)            \
    X(sqlite3_errmsg)                 \
    X(sqlite3_errstr)                 \
    X(sqlite3_exec)                   \
    X(sqlite3_extended_result_codes)  \
    X(sqlite3_finalize)               \
    X(sqlite3_open_v2)                \
    X(sqlite3_prepare_v2)             \
    X(sqlite3_prepare_v3)             \
    X(sqlite3_reset)                  \
    X(sqlite3_step)

// Each member has the library's name and its function's own type.
struct TSqliteLibrary {
#define KORVANE_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
    KORVANE_SQLITE_ENTRIES(KORVANE_SQLITE_MEMBER)
#undef KORVANE_SQLITE_MEMBER
};

// The table; the first call loads the library where it is loaded on
// demand, and raises platform::ELibraryNotLoaded (a std::runtime_error)
// when it cannot be.
const TSqliteLibrary& Sqlite();

}  // namespace history
