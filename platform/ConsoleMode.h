// SPDX-License-Identifier: MIT
#pragma once
// Console mode: the service runs in the foreground with the terminal as its
// service manager. Status reports and event-log entries go to stderr, and
// every activity-log line is echoed on stdout.
namespace platform {

bool IsConsoleMode();
void SetConsoleMode(bool on);

}  // namespace platform
