// SPDX-License-Identifier: MIT
// Win32 backend: cancellation of socket waits, and the wrapped select that
// watches it (WakeableSelect.h). The wake socket is made with the socket
// library's own entry points, lazily at the first wait (Windows Sockets is
// started by then), and bound to 127.0.0.1 on a port the system picks.
//
// Any local process can send to that port, so the socket is connected to its
// own address (the system then drops every datagram from elsewhere), and a
// datagram that does arrive ends a wait only when a cancel was asked for;
// otherwise it is read away and the wait goes on for the time left.
#include "platform/SocketWaitCancel.h"

#include "platform/win32/WakeableSelect.h"

#include <mutex>

namespace {

using TBindProc = int(KORVANE_WINAPI*)(ws::TSocket s, const ws::TSockAddr* name, int namelen);
using TConnectProc = int(KORVANE_WINAPI*)(ws::TSocket s, const ws::TSockAddr* name, int namelen);
using TGetSockNameProc = int(KORVANE_WINAPI*)(ws::TSocket s, ws::TSockAddr* name, int* namelen);
using TIoctlSocketProc = int(KORVANE_WINAPI*)(ws::TSocket s, std::int32_t cmd, std::uint32_t* argp);
using TRecvFromProc = int(KORVANE_WINAPI*)(ws::TSocket s, char* buf, int len, int flags, ws::TSockAddr* from,
                                           int* fromlen);

constexpr std::int32_t FionBio = static_cast<std::int32_t>(0x8004667EU);

template <typename T>
T Entry(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct WakeState {
    std::mutex mutex;
    bool cancelled = false;
    HMODULE module = nullptr;
    ws::TSocket wake = ws::InvalidSocket;
    ws::TSockAddrIn address{};

    ws::TSelectProc select = nullptr;
    ws::TSocketProc socket = nullptr;
    TBindProc bind = nullptr;
    TConnectProc connect = nullptr;
    TGetSockNameProc getsockname = nullptr;
    TIoctlSocketProc ioctlsocket = nullptr;
    ws::TSendToProc sendto = nullptr;
    ws::TRecvProc recv = nullptr;
    ws::TCloseSocketProc closesocket = nullptr;
    ws::TWsaSetLastErrorProc setLastError = nullptr;

    void Attach(HMODULE library) {
        if (module == library) return;
        CloseWake();
        module = library;
        select = Entry<ws::TSelectProc>(library, "select");
        socket = Entry<ws::TSocketProc>(library, "socket");
        bind = Entry<TBindProc>(library, "bind");
        connect = Entry<TConnectProc>(library, "connect");
        getsockname = Entry<TGetSockNameProc>(library, "getsockname");
        ioctlsocket = Entry<TIoctlSocketProc>(library, "ioctlsocket");
        sendto = Entry<ws::TSendToProc>(library, "sendto");
        recv = Entry<ws::TRecvProc>(library, "recv");
        closesocket = Entry<ws::TCloseSocketProc>(library, "closesocket");
        setLastError = Entry<ws::TWsaSetLastErrorProc>(library, "WSASetLastError");
    }

    void CloseWake() {
        if (wake != ws::InvalidSocket && closesocket != nullptr) closesocket(wake);
        wake = ws::InvalidSocket;
    }

    // Lock held. Leaves wake empty when the socket cannot be made; the waits
    // then still end at a cancel that comes before them.
    void EnsureWake() {
        if (wake != ws::InvalidSocket || socket == nullptr || bind == nullptr || connect == nullptr ||
            getsockname == nullptr ||
            ioctlsocket == nullptr || sendto == nullptr || recv == nullptr || closesocket == nullptr) {
            return;
        }
        ws::TSocket s = socket(ws::AfInet, ws::SockDgram, 0);
        if (s == ws::InvalidSocket) return;
        ws::TSockAddrIn local{};
        local.sin_family = ws::AfInet;
        local.sin_addr = ws::TInAddr{{127, 0, 0, 1}};
        int length = sizeof local;
        std::uint32_t nonBlocking = 1;
        if (bind(s, reinterpret_cast<const ws::TSockAddr*>(&local), sizeof local) != 0 ||
            getsockname(s, reinterpret_cast<ws::TSockAddr*>(&local), &length) != 0 ||
            connect(s, reinterpret_cast<const ws::TSockAddr*>(&local), sizeof local) != 0 ||
            ioctlsocket(s, FionBio, &nonBlocking) != 0) {
            closesocket(s);
            return;
        }
        wake = s;
        address = local;
        if (cancelled) Ring();
    }

    void Ring() {
        if (wake == ws::InvalidSocket) return;
        const char byte = 1;
        sendto(wake, &byte, 1, 0, reinterpret_cast<const ws::TSockAddr*>(&address), sizeof address);
    }

    void Drain() {
        if (wake == ws::InvalidSocket) return;
        char byte;
        while (recv(wake, &byte, 1, 0) >= 0) {
        }
    }
};

WakeState& State() {
    static WakeState state;
    return state;
}

int Cancelled(WakeState& s) {
    if (s.setLastError != nullptr) s.setLastError(ws::WsaEintr);
    return ws::SocketError;
}

// What is left of a select time-out at a deadline on the tick count.
ws::TTimeVal TimeLeft(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = deadline > now ? deadline - now : 0;
    return ws::TTimeVal{static_cast<std::int32_t>(left / 1000), static_cast<std::int32_t>(left % 1000 * 1000)};
}

int KORVANE_WINAPI SelectOrWake(int nfds, ws::TFdSet* readfds, ws::TFdSet* writefds, ws::TFdSet* exceptfds,
                                const ws::TTimeVal* timeout) {
    WakeState& s = State();
    ws::TSocket wake;
    ws::TSelectProc select;
    {
        std::lock_guard lock(s.mutex);
        if (s.cancelled) return Cancelled(s);
        s.EnsureWake();
        wake = s.wake;
        select = s.select;
    }
    if (select == nullptr) return ws::SocketError;
    ws::TFdSet ownRead{};
    ws::TFdSet* read = readfds != nullptr ? readfds : &ownRead;
    if (wake == ws::InvalidSocket || read->fd_count >= ws::FdSetSize) {
        return select(nfds, readfds, writefds, exceptfds, timeout);
    }
    read->fd_array[read->fd_count++] = wake;

    // select rewrites the sets; a wait that goes on starts again from these.
    const ws::TFdSet askedRead = *read;
    const ws::TFdSet askedWrite = writefds != nullptr ? *writefds : ws::TFdSet{};
    const ws::TFdSet askedExcept = exceptfds != nullptr ? *exceptfds : ws::TFdSet{};
    const ULONGLONG deadline =
        timeout != nullptr ? GetTickCount64() + static_cast<ULONGLONG>(timeout->tv_sec) * 1000 +
                                 static_cast<ULONGLONG>(timeout->tv_usec) / 1000
                           : 0;
    ws::TTimeVal left{};
    const ws::TTimeVal* limit = timeout;
    for (;;) {
        int result = select(nfds, read, writefds, exceptfds, limit);
        bool woken = false;
        for (std::uint32_t i = 0; i < read->fd_count; ++i) {
            if (read->fd_array[i] != wake) continue;
            for (std::uint32_t j = i + 1; j < read->fd_count; ++j) read->fd_array[j - 1] = read->fd_array[j];
            --read->fd_count;
            woken = result > 0;
            break;
        }
        {
            std::lock_guard lock(s.mutex);
            if (s.cancelled) return Cancelled(s);
            if (!woken) return result;
            // A datagram without a cancel: none of ours, so nothing to end.
            s.Drain();
        }
        if (result > 1) return result - 1;  // other sockets are ready as well
        *read = askedRead;
        if (writefds != nullptr) *writefds = askedWrite;
        if (exceptfds != nullptr) *exceptfds = askedExcept;
        if (timeout != nullptr) {
            left = TimeLeft(deadline);
            limit = &left;
        }
    }
}

}  // namespace

namespace win32 {

ws::TSelectProc WakeableSelect(HMODULE wsock32) {
    WakeState& s = State();
    std::lock_guard lock(s.mutex);
    s.Attach(wsock32);
    return &SelectOrWake;
}

void ForgetWakeSocket(HMODULE wsock32) {
    WakeState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.module != wsock32) return;
    s.CloseWake();
    s.module = nullptr;
}

}  // namespace win32

namespace platform {

void CancelSocketWaits() {
    WakeState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.cancelled) return;
    s.cancelled = true;
    s.Ring();
}

void ResetSocketWaitCancel() {
    WakeState& s = State();
    std::lock_guard lock(s.mutex);
    s.cancelled = false;
    s.Drain();
}

bool SocketWaitsCancelled() {
    WakeState& s = State();
    std::lock_guard lock(s.mutex);
    return s.cancelled;
}

}  // namespace platform
