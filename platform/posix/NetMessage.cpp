// SPDX-License-Identifier: MIT
// POSIX backend: the counterpart of the Windows messenger. A message goes to
// the terminals of logged-in users (utmp), as write(1) sends one: a recipient
// that is a user name reaches that user's terminals, a recipient equal to
// this computer's host name (any case) reaches every user terminal. A
// terminal whose group write bit is clear (mesg n) refuses messages; that
// choice of the user is kept even though the service runs as root. Only the
// character devices of terminals count as terminals (TerminalDevices.h),
// whatever their name: a login on a serial line, a USB adapter or a
// hypervisor console gets its alerts as one on a pseudo-terminal.
//
// Result: 0 when at least one terminal got the whole message; otherwise 2136
// when a write failed or did not finish within a second, 5 when every
// terminal refused, 2273 when no terminal was found. An empty recipient is 87;
// a server name other than this computer's is 50 (there is no delivery to
// other machines).
#include "platform/NetMessage.h"

#include "platform/AnsiText.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/TerminalDevices.h"
#include "platform/posix/TerminalText.h"
#include "platform/posix/UserTerminals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A stopped terminal (Ctrl-S) must not hold the service: a write that cannot
// finish within this time fails.
constexpr std::chrono::milliseconds kWriteTimeout{1000};

enum class Delivery { Delivered, Refused, Failed, Gone };

std::u16string_view ZeroTerminated(const char16_t* text) {
    if (text == nullptr) return {};
    return std::u16string_view(text);
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// This computer, by its host name or the first label of it.
bool IsThisComputer(std::string_view name, std::string_view host) {
    while (name.starts_with('\\')) name.remove_prefix(1);  // "\\host", the Windows form
    if (host.empty()) return false;
    return SameAsciiText(name, host) || SameAsciiText(name, host.substr(0, host.find('.')));
}

std::string LocalTimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

Delivery WriteAll(int fd, std::string_view bytes) {
    const Clock::time_point deadline = Clock::now() + kWriteTimeout;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Delivery::Failed;
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return Delivery::Failed;
            }
            continue;
        }
        return Delivery::Failed;
    }
    return Delivery::Delivered;
}

// A utmp line is written by whoever logs in, so it may name any node below
// /dev; opening a device can have effects of its own (a watchdog, a tape),
// so only a terminal's node is ever opened, and the node opened must still
// be that terminal.
Delivery Deliver(const std::string& device, std::string_view bytes) {
    struct stat listed {};
    if (::lstat(device.c_str(), &listed) != 0 || !posix::IsTerminalDevice(listed.st_mode, listed.st_rdev)) {
        return Delivery::Gone;
    }
    const posix::TFileDescriptor fd(::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == EACCES || errno == EPERM) return Delivery::Refused;
        if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ELOOP) return Delivery::Gone;
        return Delivery::Failed;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISCHR(status.st_mode) || status.st_rdev != listed.st_rdev ||
        !::isatty(fd.Get())) {
        return Delivery::Gone;  // replaced between the look and the open
    }
    if ((status.st_mode & S_IWGRP) == 0) return Delivery::Refused;  // mesg n
    return WriteAll(fd.Get(), bytes);
}

}  // namespace

std::uint32_t NetMessageBufferSend(const char16_t* servername, const char16_t* msgname,
                                   const char16_t* fromname, const std::uint8_t* buf,
                                   std::uint32_t buflen) {
    namespace R = NetMessageResult;
    const std::string recipient = Utf16ToAnsi(ZeroTerminated(msgname));
    if (recipient.empty() || (buf == nullptr && buflen != 0)) return R::InvalidParameter;
    const std::string host = HostName();
    const std::string server = Utf16ToAnsi(ZeroTerminated(servername));
    if (!server.empty() && !IsThisComputer(server, host)) return R::NotSupported;

    // The message ends at its first zero character or at the end of the buffer.
    std::u16string text(buflen / sizeof(char16_t), u'\0');
    if (!text.empty()) std::memcpy(text.data(), buf, text.size() * sizeof(char16_t));
    text.resize(std::u16string_view(text.c_str()).size());

    std::u16string sender(ZeroTerminated(fromname));
    if (sender.empty()) sender = u"Korvane@" + AnsiToUtf16(host);
    const std::string bytes = posix::TerminalText(sender, LocalTimeOfDay(), text);

    const bool everyone = IsThisComputer(recipient, host);
    bool found = false;
    bool failed = false;
    bool delivered = false;
    for (const posix::UserTerminal& terminal : posix::LoggedInTerminals()) {
        if (!everyone && terminal.user != recipient) continue;
        switch (Deliver(terminal.device, bytes)) {
            case Delivery::Delivered: delivered = true; break;
            case Delivery::Failed: failed = true; found = true; break;
            case Delivery::Refused: found = true; break;
            case Delivery::Gone: break;
        }
    }
    if (delivered) return R::Success;
    if (failed) return R::NetworkError;
    if (found) return R::AccessDenied;
    return R::NameNotFound;
}

}  // namespace platform
