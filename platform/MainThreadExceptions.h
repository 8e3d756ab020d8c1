#pragma once
// Shared by the backends' main loops: what becomes of an exception that
// escapes a handler the loop runs.
#include <functional>

namespace platform {

// Runs fn; an exception that escapes it goes to the handler set with
// SetMainThreadExceptionHandler (MainLoop.h), and the caller goes on.
void RunGuarded(const std::function<void()>& fn);

}  // namespace platform
