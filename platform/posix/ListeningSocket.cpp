// SPDX-License-Identifier: MIT
// POSIX backend: systemd's socket hand-over read by hand (no libsystemd),
// the descriptor limit, and shutdown.
#include "platform/ListeningSocket.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Passed descriptors are numbered upwards from here, after the three standard streams.
constexpr int FirstPassedDescriptor = 3;

// Accepts a value only if the whole text is a decimal number: "12" gives 12, while "12x", " 12",
// an empty string and a value too large for long give nothing.
std::optional<long> Number(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    long value = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    if (result.ec != std::errc() || result.ptr != view.data() + view.size()) return std::nullopt;
    return value;
}

// The -1 of a failed query equals neither value the caller compares with, so a descriptor that is
// no socket is simply passed over.
int SocketOption(int fd, int option) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
    return value;
}

// Ports and addresses are compared as they stand, both sides being in network byte order. Any
// family other than IPv4 and IPv6 counts as no match.
bool BoundTo(int fd, const sockaddr& address) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
    if (bound.ss_family != address.sa_family) return false;
    if (address.sa_family == AF_INET) {
        const auto& want = reinterpret_cast<const sockaddr_in&>(address);
        const auto& have = reinterpret_cast<const sockaddr_in&>(bound);
        return want.sin_port == have.sin_port && want.sin_addr.s_addr == have.sin_addr.s_addr;
    }
    if (address.sa_family == AF_INET6) {
        const auto& want = reinterpret_cast<const sockaddr_in6&>(address);
        const auto& have = reinterpret_cast<const sockaddr_in6&>(bound);
        return want.sin6_port == have.sin6_port &&
               std::memcmp(&want.sin6_addr, &have.sin6_addr, sizeof want.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

// Finds the handed-over stream socket that is already listening on exactly this address. It works
// once per process: the variables are removed after the first accepted hand-over, so a later call
// finds nothing and child processes don't inherit them.
std::optional<TSocketHandle> TakeInheritedListener(const sockaddr& address) {
    const std::optional<long> pid = Number(std::getenv("LISTEN_PID"));
    const std::optional<long> count = Number(std::getenv("LISTEN_FDS"));
    // The variables may have been inherited from a parent they were meant for, hence the
    // comparison with this process's id.
    if (!pid || !count || *pid != static_cast<long>(getpid()) || *count < 1) return std::nullopt;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    std::optional<TSocketHandle> found;
    // A count of 2 checks descriptors 3 and 4. The loop goes on after a match so that the
    // remaining ones get close-on-exec too.
    for (int fd = FirstPassedDescriptor; fd < FirstPassedDescriptor + *count; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        if (found || SocketOption(fd, SO_TYPE) != SOCK_STREAM || SocketOption(fd, SO_ACCEPTCONN) != 1) continue;
        if (BoundTo(fd, address)) found = fd;
    }
    return found;
}

// Returns the limit now in force, 0 if it cannot be read, or wanted if it is unlimited. The limit
// is never lowered, so the result can exceed wanted.
std::size_t RaiseDescriptorLimit(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // Without privileges the soft limit can rise only to the hard one: wanted 65536 with a
        // hard limit of 4096 gives 4096.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        // Refused under a system-call filter: the limit stays as it was.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<std::size_t>(limit.rlim_cur);
}

// Ends traffic both ways but keeps the descriptor, so its number cannot be reused until
// CloseSocket.
void ShutdownSocket(TSocketHandle socket) noexcept { shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(TSocketHandle socket) noexcept { close(static_cast<int>(socket)); }

}  // namespace platform
