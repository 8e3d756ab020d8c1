// SPDX-License-Identifier: MIT
// POSIX backend: net.core.rmem_max caps SO_RCVBUF; SO_RCVBUFFORCE goes
// beyond it with CAP_NET_ADMIN, which the packaged unit does not grant.
#include "platform/ReceiveQueueLimit.h"

#include "platform/posix/Wsock32Internal.h"

#include <fstream>
#include <string>

#include <sys/socket.h>

namespace platform {

namespace {

constexpr int CapNetAdmin = 12;

bool MayExceedLimit() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const std::uint64_t effective = std::stoull(line.substr(7), nullptr, 16);
        return (effective >> CapNetAdmin & 1) != 0;
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> ReceiveQueueLimit() {
    if (MayExceedLimit()) return std::nullopt;
    std::ifstream file("/proc/sys/net/core/rmem_max");
    std::int64_t limit = 0;
    if (!(file >> limit) || limit <= 0) return std::nullopt;
    return limit;
}

bool ForceReceiveQueue(ws::TSocket socket, std::int32_t bytes) {
    const int fd = wsock32::FdOf(socket);
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
}

}  // namespace platform
