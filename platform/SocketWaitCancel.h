// SPDX-License-Identifier: MIT
#pragma once
// Cancellation of socket waits: once cancelled, the wait in progress (also a
// wait without limit) and every later one ends at once as a failed wait.
// The socket library's select watches this state.
namespace platform {

// Any thread. Stays in force until ResetSocketWaitCancel.
void CancelSocketWaits();
// For tests that go on after a cancel.
void ResetSocketWaitCancel();
bool SocketWaitsCancelled();

}  // namespace platform
