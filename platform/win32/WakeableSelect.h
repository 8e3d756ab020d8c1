// SPDX-License-Identifier: MIT
#pragma once
// Internal to the Win32 backend: the select of the real wsock32.dll wrapped
// so that a cancel of socket waits (SocketWaitCancel.h) ends a wait in
// progress. Windows select cannot watch an event, so the wrapper adds a
// loopback UDP socket of its own to the read set; a cancel sends it one
// datagram, which stays queued, and so ends every later wait as well until
// the reset reads it away. The socket is connected to itself, and a datagram
// that comes without a cancel is read away and the wait goes on.
#include "platform/WinsockAbi.h"

#include <windows.h>

namespace win32 {

// The select to hand out for the module's "select" entry point.
ws::TSelectProc WakeableSelect(HMODULE wsock32);
// The module is about to be freed: its sockets are gone with it.
void ForgetWakeSocket(HMODULE wsock32);

}  // namespace win32
