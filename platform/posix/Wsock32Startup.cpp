// SPDX-License-Identifier: MIT
// POSIX backend: start-up and clean-up of the built-in socket library. There
// is nothing to start on POSIX; the calls answer as Windows Sockets 1.1 does.
#include "platform/posix/Wsock32Internal.h"

#include <atomic>
#include <cstring>

namespace wsock32 {

namespace {

std::atomic<int> Startups{0};

constexpr int WsaVerNotSupported = 10092;
constexpr int WsaNotInitialised = 10093;

template <typename TData>
void Fill(TData& data) {
    std::memset(&data, 0, sizeof data);
    data.wVersion = 0x0101;
    data.wHighVersion = 0x0101;
    data.iMaxSockets = 32767;
    data.iMaxUdpDg = 65467;
    std::strncpy(data.szDescription, "Korvane built-in Windows Sockets on POSIX",
                 ws::WsaDescriptionLen);
    std::strncpy(data.szSystemStatus, "Running", ws::WsaSysStatusLen);
}

}  // namespace

int KORVANE_WINAPI WsaStartup(std::uint16_t version, ws::TWsaData* data) {
    if (data == nullptr) return ws::WsaEfault;
    // Major version in the low byte: 1.1 and later are served as 1.1.
    const int major = version & 0xFF;
    const int minor = version >> 8;
    if (major < 1 || (major == 1 && minor < 1)) return WsaVerNotSupported;
    Fill(*data);
    ++Startups;
    return 0;
}

int KORVANE_WINAPI WsaCleanup() {
    int count = Startups.load();
    while (count > 0 && !Startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WsaNotInitialised);
}

// Windows Sockets 1.1 calls block without a hook here, so there is never a
// blocking call to cancel.
int KORVANE_WINAPI WsaCancelBlockingCall() { return Fail(ws::WsaEinval); }

int KORVANE_WINAPI WsaIsBlocking() { return 0; }

}  // namespace wsock32
