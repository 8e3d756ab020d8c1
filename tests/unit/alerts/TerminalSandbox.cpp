// SPDX-License-Identifier: MIT
#include "TerminalSandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace alerts_test {
namespace {

// Provides pseudo-terminals and a private /run with its own utmp file, so that messages to
// logged-in users can be tested without real logins. A Sandbox sets up the mounts first; Login
// then opens a Terminal and appends a record that points to it. What is written to the terminal's
// device arrives at its master side, where the reading methods collect it. Failed calls on a
// terminal throw with the errno text, whereas a Sandbox that cannot be set up keeps the reason, so
// that a test can skip.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Text longer than the field is cut, and text that fills it exactly has no closing zero, which
// utmp allows for its fixed fields. Shorter text is followed by zeros.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace

Terminal::Terminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    Check(FMaster >= 0, "posix_openpt");
    // The slave side cannot be opened until it has been unlocked.
    Check(::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0, "grantpt");
    char name[PATH_MAX] = {};
    Check(::ptsname_r(FMaster, name, sizeof name) == 0, "ptsname_r");
    FDevice = name;
    // Kept open for the life of the object. With no slave open, reading the master would fail once
    // a writer had closed the device.
    FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    Check(FSlave >= 0, "open slave");
    termios mode{};
    Check(::tcgetattr(FSlave, &mode) == 0, "tcgetattr");
    ::cfmakeraw(&mode);
    // Raw mode switches off echo and the rewriting of line ends, so the master receives the bytes
    // exactly as they were written.
    Check(::tcsetattr(FSlave, TCSANOW, &mode) == 0, "tcsetattr");
    // The mode of a fresh login terminal: its user writes, the tty group may.
    Check(::fchmod(FSlave, 0620) == 0, "fchmod");
}

Terminal::~Terminal() {
    ::close(FSlave);
    ::close(FMaster);
}

// utmp names a terminal without the directory: "/dev/pts/3" becomes "pts/3".
std::string Terminal::Line() const { return FDevice.substr(std::strlen("/dev/")); }

// Takes the write permission from the group, which is how a terminal refuses messages.
void Terminal::RefuseMessages() { Check(::fchmod(FSlave, 0600) == 0, "fchmod"); }

void Terminal::FillOutput() {
    // A descriptor of its own, because O_NONBLOCK belongs to the open file: FSlave stays blocking.
    const int writer = ::open(FDevice.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    Check(writer >= 0, "open slave");
    // The terminal hands written bytes on to the master side in the
    // background, which makes room again: fill until no room comes back.
    const std::string chunk(4096, 'x');
    pollfd room{writer, POLLOUT, 0};
    // The filling ends when no room comes back within 200 ms, and after 50 rounds at the latest.
    int rounds = 0;
    do {
        // A partial write counts as progress. The full terminal makes write return -1, which ends
        // the loop.
        while (::write(writer, chunk.data(), chunk.size()) > 0) {
        }
    } while (::poll(&room, 1, 200) > 0 && ++rounds < 50);
    ::close(writer);
}

// Returns what has arrived even when the ending never came, so the caller's comparison shows the
// difference. An empty ending is met at once, without reading.
std::string Terminal::ReceivedUntil(std::string_view ending) {
    std::string text;
    char buffer[4096];
    pollfd waiting{FMaster, POLLIN, 0};
    // One deadline for the whole call: each wait gets only the time that is left, so slow pieces
    // cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!text.ends_with(ending)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::string Terminal::Received(int quietMs) {
    std::string text;
    char buffer[4096];
    pollfd waiting{FMaster, POLLIN, 0};
    // The quiet time starts again after each piece, so the call always lasts at least quietMs.
    while (::poll(&waiting, 1, quietMs) > 0) {
        const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Sandbox::Sandbox() {
    if (::geteuid() != 0) {
        FWhy = "needs root for a private mount namespace";
        return;
    }
    // The order matters: the namespace is split off first, then its mounts are made private, so
    // that the tmpfs over /run does not spread to the rest of the system. The first failure stops
    // the chain and leaves its errno for the message.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("korvane-test", "/run", "tmpfs", 0, "mode=0755") != 0) {
        FWhy = std::string("private /run: ") + std::strerror(errno);
        return;
    }
    std::ofstream(_PATH_UTMP, std::ios::binary);  // an empty utmp: nobody logged in
    FReady = true;
}

Sandbox::~Sandbox() {
    // The terminals are closed before the unmount. MNT_DETACH lets that succeed even while a file
    // under /run is still open.
    FTerminals.clear();
    if (FReady) ::umount2("/run", MNT_DETACH);
}

Terminal& Sandbox::Login(std::string_view user) {
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    FTerminals.push_back(std::make_unique<Terminal>());
    Append(USER_PROCESS, user, FTerminals.back()->Line());
    return *FTerminals.back();
}

// Lists a user as logged in without opening a terminal for the line.
void Sandbox::ListStale(std::string_view user, std::string_view line) { Append(USER_PROCESS, user, line); }

void Sandbox::ListEnded(std::string_view user, std::string_view line) { Append(DEAD_PROCESS, user, line); }

void Sandbox::Append(short type, std::string_view user, std::string_view line) {
    utmp record{};
    record.ut_type = type;
    // The process of the test itself, so the record names one that is running.
    record.ut_pid = ::getpid();
    CopyField(record.ut_line, line);
    // The last four characters of the line, "s/12" for "pts/12"; a shorter line is taken whole.
    CopyField(record.ut_id, line.substr(line.size() > 4 ? line.size() - 4 : 0));
    CopyField(record.ut_user, user);
    record.ut_tv.tv_sec = static_cast<std::int32_t>(::time(nullptr));
    // The file is a plain row of records of one size, so a login is added by writing one more at
    // the end.
    std::ofstream file(_PATH_UTMP, std::ios::binary | std::ios::app);
    file.write(reinterpret_cast<const char*>(&record), sizeof record);
    if (!file) throw std::runtime_error("cannot write utmp");
}

std::string ThisHostName() {
    // One byte beyond the longest name is zeroed and never offered to gethostname, so the text is
    // always terminated.
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

}  // namespace alerts_test
