// SPDX-License-Identifier: MIT
#include "platform/ConsoleMode.h"

#include <atomic>

namespace {
// One process-wide flag, off until set; being atomic, it needs no lock across threads.
std::atomic<bool> consoleMode{false};
}

namespace platform {

bool IsConsoleMode() { return consoleMode.load(); }
void SetConsoleMode(bool on) { consoleMode.store(on); }

}  // namespace platform
