// SPDX-License-Identifier: MIT
#pragma once
// Shared by the backends' main loops: what becomes of an exception that
// escapes a handler the loop runs.
#include <functional>

namespace platform {

// Runs fn; whatever escapes it goes to the handler set with
// SetMainThreadExceptionHandler (MainLoop.h), a thrown object of no
// exception class as a std::exception with a fixed text, and the caller
// goes on, also when the handler fails.
void RunGuarded(const std::function<void()>& fn);

}  // namespace platform
