// SPDX-License-Identifier: MIT
#include "history/Sqlite.h"

#include "history/SqliteLibrary.h"

namespace history {

// Sends its SQLite calls through the Sqlite() table and raises failing opens, binds, steps and
// commits as ESqlite. TSqliteDb owns the connection; a statement keeps a pointer to it for its
// errors, so it must not be used once the connection is gone. A statement is bound, stepped and
// read, then reset for its next round. Connections report extended codes, hence the mask to the
// low byte when testing for damage: 267 is 256 + 11 and still counts as SQLITE_CORRUPT.
bool ESqlite::Corrupt() const {
    const int primary = Code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

TSqliteDb::TSqliteDb(const std::string& path, bool readOnly) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = Sqlite().sqlite3_open_v2(path.c_str(), &FDb, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the fuller message and must be
        // closed here, as no destructor runs after a constructor throws.
        const std::string message = FDb ? Sqlite().sqlite3_errmsg(FDb) : Sqlite().sqlite3_errstr(rc);
        Sqlite().sqlite3_close(FDb);
        FDb = nullptr;
        throw ESqlite(rc, message);
    }
    Sqlite().sqlite3_extended_result_codes(FDb, 1);
}

// close_v2 defers the real closing until the last statement is finalized, so a statement may be
// destroyed after its connection.
TSqliteDb::~TSqliteDb() { Sqlite().sqlite3_close_v2(FDb); }

void TSqliteDb::Fail(int code) const { throw ESqlite(code, Sqlite().sqlite3_errmsg(FDb)); }

void TSqliteDb::Exec(const char* sql) {
    const int rc = Sqlite().sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
}

TSqliteStatement TSqliteDb::Prepare(const char* sql) { return TSqliteStatement(*this, sql); }

std::int64_t TSqliteDb::Pragma(const char* name) {
    TSqliteStatement statement(*this, name);
    return statement.Step() ? statement.Int(0) : 0;
}

TSqliteStatement::TSqliteStatement(TSqliteDb& db, const char* sql) : FDb(&db) {
    const int rc = Sqlite().sqlite3_prepare_v3(db.Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &FStmt, nullptr);
    if (rc != SQLITE_OK) db.Fail(rc);
}

TSqliteStatement::~TSqliteStatement() { Sqlite().sqlite3_finalize(FStmt); }

TSqliteStatement& TSqliteStatement::Bind(int index, std::int64_t value) {
    const int rc = Sqlite().sqlite3_bind_int64(FStmt, index, value);
    if (rc != SQLITE_OK) FDb->Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, double value) {
    const int rc = Sqlite().sqlite3_bind_double(FStmt, index, value);
    if (rc != SQLITE_OK) FDb->Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need only last for this call.
    const int rc = Sqlite().sqlite3_bind_text64(FStmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) FDb->Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
    const int rc = Sqlite().sqlite3_bind_null(FStmt, index);
    if (rc != SQLITE_OK) FDb->Fail(rc);
    return *this;
}

bool TSqliteStatement::Step() {
    const int rc = Sqlite().sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resetting makes the statement usable again and keeps the error message that Fail reads next.
    Sqlite().sqlite3_reset(FStmt);
    FDb->Fail(rc);
}

void TSqliteStatement::Run() {
    while (Step()) {
    }
    Reset();
}

void TSqliteStatement::Reset() {
    Sqlite().sqlite3_reset(FStmt);
    // Without this, a parameter left unbound in the next round would keep its old value instead of
    // being NULL.
    Sqlite().sqlite3_clear_bindings(FStmt);
}

bool TSqliteStatement::IsNull(int column) const { return Sqlite().sqlite3_column_type(FStmt, column) == SQLITE_NULL; }
std::int64_t TSqliteStatement::Int(int column) const { return Sqlite().sqlite3_column_int64(FStmt, column); }
double TSqliteStatement::Real(int column) const { return Sqlite().sqlite3_column_double(FStmt, column); }
std::string TSqliteStatement::Text(int column) const {
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // change the byte count.
    const auto* text = reinterpret_cast<const char*>(Sqlite().sqlite3_column_text(FStmt, column));
    return text ? std::string(text, static_cast<std::size_t>(Sqlite().sqlite3_column_bytes(FStmt, column))) : std::string();
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway through
// the changes.
TSqliteTransaction::TSqliteTransaction(TSqliteDb& db) : FDb(db) { FDb.Exec("BEGIN IMMEDIATE"); }

TSqliteTransaction::~TSqliteTransaction() {
    // Calls the library directly because Exec throws, which a destructor must not do.
    if (FOpen) Sqlite().sqlite3_exec(FDb.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit() {
    FDb.Exec("COMMIT");
    // Reached only if COMMIT succeeded; when it throws, the destructor still rolls back.
    FOpen = false;
}

}  // namespace history
