// SPDX-License-Identifier: MIT
#pragma once
// The main thread's loop: it sleeps until a timer is due, a call is posted
// or the quit is posted, and runs timer handlers on the main thread.
#include <exception>
#include <functional>

namespace platform {

// Runs on the calling thread (the main thread) until PostQuit.
void RunMainLoop();
// Ends RunMainLoop; callable from any thread, also before the loop runs.
void PostQuit();
// Runs fn on the main thread's loop; callable from any thread.
void PostToMainThread(std::function<void()> fn);
// Called on the main thread with an exception that escaped a timer handler;
// the loop goes on afterwards.
void SetMainThreadExceptionHandler(std::function<void(const std::exception&)> handler);

}  // namespace platform
