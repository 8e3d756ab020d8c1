// SPDX-License-Identifier: MIT
// POSIX backend: the event log is syslog. Each entry is one RFC 3164
// datagram to /dev/log, facility daemon, severity error, tagged with the
// source and the process id, in the form local syslog daemons expect (no
// host name). In console mode each entry is also one line on stderr.
#include "platform/EventLog.h"

#include "platform/ConsoleMode.h"
#include "platform/posix/FileDescriptor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr int FacilityDaemon = 3;
constexpr int SeverityError = 3;
constexpr const char* LogSocketPath = "/dev/log";

// The time stamp of RFC 3164: "Mmm dd hh:mm:ss", English month names
// whatever the locale, the day padded with a blank.
std::string Timestamp() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// One socket for the process, opened with the first entry and kept, as an
// event source is registered once and its handle kept.
class SyslogSocket {
public:
    void Send(const std::string& datagram) {
        std::lock_guard lock(FMutex);
        if (!FFd.Valid()) FFd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!FFd.Valid()) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, LogSocketPath, sizeof address.sun_path - 1);
        ::sendto(FFd.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    }

private:
    std::mutex FMutex;
    platform::posix::TFileDescriptor FFd;
};

}  // namespace

namespace platform {

void ReportErrorEvent(std::string_view source, std::string_view text) {
    static SyslogSocket socket;
    // One buffer appended in order: a chain that starts with a literal inserts
    // each piece at the front of a temporary, moving the rest every time, and
    // GCC's optimiser takes those front inserts for overlapping copies.
    std::string datagram;
    datagram.reserve(64 + source.size() + text.size());
    datagram.append("<").append(std::to_string(FacilityDaemon * 8 + SeverityError)).append(">");
    datagram.append(Timestamp()).append(" ").append(source);
    datagram.append("[").append(std::to_string(::getpid())).append("]: ").append(text);
    socket.Send(datagram);
    if (IsConsoleMode()) {
        std::string line = std::string(source) + ": " + std::string(text) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace platform
