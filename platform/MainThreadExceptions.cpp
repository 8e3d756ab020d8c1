#include "platform/MainThreadExceptions.h"

#include "platform/MainLoop.h"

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

}  // namespace

namespace platform {

void RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::function<void(const std::exception&)> handler;
        {
            std::lock_guard lock(Slot().mutex);
            handler = Slot().handler;
        }
        if (handler) handler(e);
    }
}

void SetMainThreadExceptionHandler(std::function<void(const std::exception&)> handler) {
    std::lock_guard lock(Slot().mutex);
    Slot().handler = std::move(handler);
}

}  // namespace platform
