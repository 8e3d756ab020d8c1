// SPDX-License-Identifier: MIT
#pragma once
// Benchmarks run in a network namespace of their own, made with unshare and
// gone when the last process in it ends: what they send (a flood too) stays
// in it, and no one else's ICMP traffic on the machine reaches their sockets.
#include <cstdio>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Moves this process (and what it starts later) into a new namespace and
// brings its loopback up, which gives it all of 127.0.0.0/8. Needs root.
inline bool EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) std::perror("loopback up");
    if (fd >= 0) close(fd);
    return up;
}
