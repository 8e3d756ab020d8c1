// SPDX-License-Identifier: MIT
// POSIX backend: ownership and modes checked along the path, resolved here
// component by component so that every directory a lookup passes through is
// seen, also those a symbolic link leads through. Privilege is an
// effective user of root or any permitted capability (an ambient one of the
// service's unit, or a file capability of the program).
#include "platform/TrustedFile.h"

#include "platform/posix/FileDescriptor.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// As the kernel counts symbolic links in one lookup.
constexpr int MaxLinks = 40;
// Interpreters the kernel follows for one exec (a script whose interpreter
// is a script ...); beyond them it fails with ELOOP.
constexpr int MaxInterpreters = 5;
// What the kernel reads of a file to find its "#!" line.
constexpr std::size_t ScriptHeadBytes = 256;

bool HoldsCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // Asking fails only with a broken header: then the process counts as
    // holding them, and its files are checked.
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    for (const auto& word : data) {
        if (word.permitted != 0) return true;
    }
    return false;
}

std::deque<std::string> Components(std::string_view path) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string Joined(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string Parent(const std::string& directory) {
    const std::size_t slash = directory.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

class Checker {
public:
    // directory: the path names a directory that files are made in.
    Checker(TTrustedOwners owners, bool directory) : FOwners(owners), FSelf(::geteuid()), FDirectory(directory) {}

    void Check(const std::string& path) {
        std::deque<std::string> todo = Components(path);
        std::string directory = "/";
        int links = 0;
        while (!todo.empty()) {
            const std::string name = std::move(todo.front());
            todo.pop_front();
            if (name == ".") continue;
            if (name == "..") {
                directory = Parent(directory);
                continue;
            }
            struct stat holder {};
            if (::stat(directory.c_str(), &holder) != 0) return;
            const bool last = todo.empty();
            const std::string entryPath = Joined(directory, name);
            struct stat entry {};
            const bool exists = ::lstat(entryPath.c_str(), &entry) == 0;
            if (last && exists && FDirectory && S_ISDIR(entry.st_mode)) {
                // Entries are made in it: it counts as a file's directory
                // does, the one holding it as any directory on the way.
                Require(directory, holder, "directory", true);
                Require(entryPath, entry, "directory", false);
                return;
            }
            if (last && (!exists || !S_ISLNK(entry.st_mode))) {
                // The directory that holds the file: nobody else may add,
                // rename or remove anything in it, sticky bit or not.
                Require(directory, holder, "directory", false);
                if (exists) Require(entryPath, entry, S_ISDIR(entry.st_mode) ? "directory" : "file", false);
                return;
            }
            Require(directory, holder, "directory", true);
            if (!exists) return;
            if (Opened(holder) && !Owned(entry)) {
                Refuse(entryPath, entry, S_ISDIR(entry.st_mode) ? "directory" : "file", OwnerReason(entry));
            }
            if (S_ISLNK(entry.st_mode)) {
                if (++links > MaxLinks) return;  // the system would not follow it either
                const std::string target = LinkTarget(entryPath);
                if (target.empty()) return;
                std::deque<std::string> parts = Components(target);
                todo.insert(todo.begin(), parts.begin(), parts.end());
                if (target.front() == '/') directory.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
                continue;
            }
            if (!S_ISDIR(entry.st_mode)) return;  // a lookup through it fails
            directory = entryPath;
        }
    }

private:
    bool Owned(const struct stat& info) const {
        return info.st_uid == 0 || (FOwners == TTrustedOwners::RootOrSelf && info.st_uid == FSelf);
    }

    // A directory that others may write to but where the sticky bit leaves
    // each entry to its owner.
    static bool Opened(const struct stat& info) {
        return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    }

    std::string OwnerReason(const struct stat& info) const {
        std::string reason = "owned by uid " + std::to_string(info.st_uid) + ", not by root";
        if (FOwners == TTrustedOwners::RootOrSelf && FSelf != 0) reason += " or uid " + std::to_string(FSelf);
        return reason;
    }

    void Require(const std::string& path, const struct stat& info, std::string_view kind, bool stickyDoes) const {
        if (!Owned(info)) Refuse(path, info, kind, OwnerReason(info));
        if (stickyDoes && Opened(info)) return;
        if ((info.st_mode & S_IWGRP) != 0) {
            Refuse(path, info, kind, "writable by its group (gid " + std::to_string(info.st_gid) + ")");
        }
        if ((info.st_mode & S_IWOTH) != 0) Refuse(path, info, kind, "writable by others");
    }

    [[noreturn]] static void Refuse(const std::string& path, const struct stat& info, std::string_view kind,
                                    const std::string& reason) {
        std::string text = "Untrusted ";
        text += S_ISLNK(info.st_mode) ? "link" : kind;
        text += ' ';
        text += path;
        text += ": ";
        text += reason;
        throw EUntrustedFile(text);
    }

    static std::string LinkTarget(const std::string& path) {
        std::vector<char> buffer(256);
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (n < 0) return {};
            if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
            buffer.resize(buffer.size() * 2);
        }
    }

    TTrustedOwners FOwners;
    uid_t FSelf;
    bool FDirectory;
};

// The interpreter named by the "#!" line of the regular file at path, as
// the kernel reads it: blanks after "#!" skipped, the name up to the next
// blank or line end. A relative name is taken from the current directory,
// where the child starts.
std::optional<std::string> Interpreter(const std::string& path) {
    // O_NONBLOCK: a FIFO put in the program's place must not hold the check.
    const posix::TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return std::nullopt;
    char head[ScriptHeadBytes];
    struct stat info {};
    ssize_t got = -1;
    if (::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd.Get(), head, sizeof head);
    if (got < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
    const std::string_view line(head + 2, static_cast<std::size_t>(got) - 2);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = line.find_first_of(std::string_view(" \t\n\0", 4), start);
    std::string name(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (name.empty()) return std::nullopt;
    if (name.front() != '/') {
        std::vector<char> cwd(4096);
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) return std::nullopt;
        name = Joined(cwd.data(), name);
    }
    return name;
}

}  // namespace

TTrustedOwners TrustedOwnersOfProcess() {
    if (::geteuid() == 0) return TTrustedOwners::Root;
    return HoldsCapabilities() ? TTrustedOwners::RootOrSelf : TTrustedOwners::Anyone;
}

void CheckTrustedFile(const std::string& path, TTrustedOwners owners) {
    if (owners == TTrustedOwners::Anyone) return;
    Checker(owners, false).Check(path);
}

void CheckTrustedDirectory(const std::string& path, TTrustedOwners owners) {
    if (owners == TTrustedOwners::Anyone) return;
    Checker(owners, true).Check(path);
}

void CheckTrustedProgram(const std::string& path, TTrustedOwners owners) {
    if (owners == TTrustedOwners::Anyone) return;
    Checker(owners, false).Check(path);
    std::string program = path;
    for (int depth = 0; depth < MaxInterpreters; ++depth) {
        std::optional<std::string> interpreter = Interpreter(program);
        if (!interpreter) return;
        try {
            Checker(owners, false).Check(*interpreter);
        } catch (const EUntrustedFile& e) {
            throw EUntrustedFile(std::string(e.what()) + " (the interpreter of " + program + ")");
        }
        program = std::move(*interpreter);
    }
}

}  // namespace platform
