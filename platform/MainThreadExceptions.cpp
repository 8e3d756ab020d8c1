// SPDX-License-Identifier: MIT
#include "platform/MainThreadExceptions.h"

#include "platform/ExceptionText.h"
#include "platform/MainLoop.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace {

struct HandlerSlot {
    std::mutex mutex;
    std::function<void(const std::exception&)> handler;
};

HandlerSlot& Slot() {
    static HandlerSlot slot;
    return slot;
}

// Stands for a thrown object that is no std::exception; its text is fixed,
// so that making it needs no memory.
class UnknownException : public std::exception {
public:
    const char* what() const noexcept override { return platform::UnknownExceptionText.data(); }
};

void Report(const std::exception& e) noexcept {
    try {
        std::function<void(const std::exception&)> handler;
        {
            std::lock_guard lock(Slot().mutex);
            handler = Slot().handler;
        }
        if (handler) handler(e);
    } catch (...) {
        std::fputs(e.what(), stderr);
        std::fputc('\n', stderr);
    }
}

}  // namespace

namespace platform {

void RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        // Whatever escaped, the loop goes on: also a thrown object of no
        // exception class, and also when its report fails in turn.
        const UnknownException unknown;
        try {
            throw;
        } catch (const std::exception& e) {
            Report(e);
        } catch (...) {
            Report(unknown);
        }
    }
}

void SetMainThreadExceptionHandler(std::function<void(const std::exception&)> handler) {
    std::lock_guard lock(Slot().mutex);
    Slot().handler = std::move(handler);
}

}  // namespace platform
