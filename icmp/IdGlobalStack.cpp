// SPDX-License-Identifier: MIT
// The process-wide stack, shared by the socket components alive and counted
// without a lock: socket components are created and freed on one thread.
#include "icmp/IdStack.h"
#include "icmp/IdStackWinsock.h"

std::unique_ptr<TIdStack> GlobalStack;
std::int32_t GlobalStackUsers = 0;

void AcquireGlobalStack() {
    // A failed construction leaves the stack empty and the count unchanged,
    // so the next component tries again.
    if (!GlobalStack) GlobalStack = std::make_unique<TIdStackWinsock>();
    ++GlobalStackUsers;
}

void ReleaseGlobalStack() {
    --GlobalStackUsers;
    if (GlobalStackUsers == 0) GlobalStack.reset();
}
