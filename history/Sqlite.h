// SPDX-License-Identifier: MIT
#pragma once
// A thin RAII layer over SQLite: a connection, prepared statements with
// bound parameters only, and the library's errors as exceptions that keep
// its result code (so that a damaged file can be told from a busy one).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace history {

class ESqlite : public std::runtime_error {
public:
    ESqlite(int code, const std::string& message) : std::runtime_error(message), Code(code) {}
    int Code;
    // The file is not a database or its pages are damaged.
    bool Corrupt() const;
};

class TSqliteStatement;

class TSqliteDb {
public:
    // Opens or creates the file; readOnly opens an existing one only.
    TSqliteDb(const std::string& path, bool readOnly);
    TSqliteDb(const TSqliteDb&) = delete;
    TSqliteDb& operator=(const TSqliteDb&) = delete;
    ~TSqliteDb();

    // Runs statements that take no parameters (schema, pragmas).
    void Exec(const char* sql);
    TSqliteStatement Prepare(const char* sql);
    std::int64_t Pragma(const char* name);
    sqlite3* Handle() const { return FDb; }
    [[noreturn]] void Fail(int code) const;

private:
    sqlite3* FDb = nullptr;
};

class TSqliteStatement {
public:
    TSqliteStatement(TSqliteDb& db, const char* sql);
    TSqliteStatement(TSqliteStatement&& other) noexcept : FDb(other.FDb), FStmt(other.FStmt) { other.FStmt = nullptr; }
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;
    ~TSqliteStatement();

    TSqliteStatement& Bind(int index, std::int64_t value);
    TSqliteStatement& Bind(int index, double value);
    TSqliteStatement& Bind(int index, std::string_view text);
    TSqliteStatement& BindNull(int index);
    // True while a row is there to read.
    bool Step();
    // Steps to the end, for statements that return no rows.
    void Run();
    void Reset();

    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;

private:
    TSqliteDb* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

// A transaction rolled back unless committed.
class TSqliteTransaction {
public:
    explicit TSqliteTransaction(TSqliteDb& db);
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
    ~TSqliteTransaction();
    void Commit();

private:
    TSqliteDb& FDb;
    bool FOpen = true;
};

}  // namespace history
