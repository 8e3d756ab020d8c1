// SPDX-License-Identifier: MIT
#include "history/HistoryFileClaim.h"

#include "history/SqliteLibrary.h"

#include "platform/FileOpenFlags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace history {

namespace {

// The first bytes of an open file, from its start.
long ReadHead(int fd, unsigned char* into, unsigned size) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return -1;
    return static_cast<long>(::read(fd, into, size));
}

// The database header: its first 16 bytes, and where the application_id
// stands (big-endian).
constexpr char Magic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
constexpr std::size_t HeaderBytes = 100;
constexpr std::size_t ApplicationIdAt = 68;

[[noreturn]] void NotOurs(const std::string& why) {
    throw ENotHistoryFile(why + "; it is left untouched and no history is kept");
}

[[noreturn]] void SystemFailure(const char* what, int error) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

// "file:" URI of a path: every byte outside the unreserved set escaped.
std::string FileUri(const std::string& path) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += Hex[c >> 4];
            uri += Hex[c & 15];
        }
    }
    return uri;
}

// Whether the unmarked database's tables are exactly the history's, of the
// first schema or of a later one (which added the maintenance windows). It is
// read as immutable: no lock taken, no -wal or -shm file made or read, so
// another program's database is left exactly as it was.
bool HasHistoryTables(const std::string& path) {
    sqlite3* handle = nullptr;
    const std::string uri = FileUri(path) + "?immutable=1";
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    const int rc = Sqlite().sqlite3_open_v2(uri.c_str(), &handle, flags, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(handle, Sqlite().sqlite3_close_v2);
    if (rc != SQLITE_OK) NotOurs(std::string("an SQLite database that cannot be read (") + Sqlite().sqlite3_errstr(rc) + ")");
    sqlite3_stmt* raw = nullptr;
    const char* sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    if (Sqlite().sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
        NotOurs(std::string("an SQLite database that cannot be read (") + Sqlite().sqlite3_errmsg(db.get()) + ")");
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, Sqlite().sqlite3_finalize);
    std::set<std::string> tables;
    int step;
    while ((step = Sqlite().sqlite3_step(statement.get())) == SQLITE_ROW) {
        tables.emplace(reinterpret_cast<const char*>(Sqlite().sqlite3_column_text(statement.get(), 0)));
    }
    if (step != SQLITE_DONE) {
        NotOurs(std::string("an SQLite database that cannot be read (") + Sqlite().sqlite3_errmsg(db.get()) + ")");
    }
    // The tables of either schema version: the maintenance windows came second.
    const std::set<std::string> first{"host", "cycle", "rollup", "outage"};
    std::set<std::string> second = first;
    second.insert("maintenance");
    return tables == first || tables == second;
}

}  // namespace

THistoryFileClaim ClaimHistoryFile(const std::string& path) {
    // Made here, exclusively: SQLite would make it with 0644, and its
    // journal files take the mode of the file.
    const int made = ::open(path.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | platform::OpenNoFollow | platform::OpenCloseOnExec |
                                platform::OpenBytes,
                            0640);
    if (made >= 0) {
        ::close(made);
        return THistoryFileClaim::New;
    }
    if (errno != EEXIST) SystemFailure("cannot create it", errno);

    // Looked at before it is opened: opening a FIFO or a device has effects
    // of its own. O_NONBLOCK for one put there in between.
    struct stat seen {};
    if (platform::LinkStatus(path.c_str(), &seen) == 0) {
        if (platform::IsLink(seen)) NotOurs("a symbolic link");
        if (!S_ISREG(seen.st_mode)) NotOurs("not a regular file");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | platform::OpenNoFollow | platform::OpenNonBlocking |
                                            platform::OpenCloseOnExec | platform::OpenNoTerminal | platform::OpenBytes);
    if (fd < 0) {
        if (errno == ELOOP) NotOurs("a symbolic link");
        SystemFailure("cannot open it", errno);
    }
    struct stat info {};
    unsigned char header[HeaderBytes];
    long got = -1;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) got = ReadHead(fd, header, sizeof header);
    const int readError = errno;
    ::close(fd);
    if (!regular) NotOurs("not a regular file");
    if (got < 0) SystemFailure("cannot read it", readError);
    // An empty file is an empty database to SQLite: nothing in it to lose.
    if (got == 0) return THistoryFileClaim::New;
    if (static_cast<std::size_t>(got) < HeaderBytes || std::memcmp(header, Magic, sizeof Magic) != 0) {
        NotOurs("not an SQLite database");
    }
    const std::uint32_t id = (std::uint32_t{header[ApplicationIdAt]} << 24) |
                             (std::uint32_t{header[ApplicationIdAt + 1]} << 16) |
                             (std::uint32_t{header[ApplicationIdAt + 2]} << 8) | header[ApplicationIdAt + 3];
    if (id == static_cast<std::uint32_t>(HistoryApplicationId)) return THistoryFileClaim::Marked;
    if (id != 0) NotOurs("an SQLite database of another program (application_id " + std::to_string(id) + ")");
    if (!HasHistoryTables(path)) NotOurs("an SQLite database without the history's tables");
    return THistoryFileClaim::Unmarked;
}

}  // namespace history
