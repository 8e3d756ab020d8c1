// SPDX-License-Identifier: MIT
#pragma once
// What the stop waits for: a cycle, or a reload between two cycles. The
// stop sets FStopping and waits until FCycleRunning is false, so nothing of
// the kind begins once the stop has, and the stop never frees the lists
// under one that runs.
#include "service/Unit1.h"

#include <functional>
#include <mutex>
#include <utility>

namespace service {

class TKorvane::TCycleGuard {
public:
    // atEnd runs first when the guarded work ends, while the stop still waits.
    explicit TCycleGuard(TKorvane& service, std::function<void()> atEnd = {})
        : FService(service), FAtEnd(std::move(atEnd)) {}
    TCycleGuard(const TCycleGuard&) = delete;
    TCycleGuard& operator=(const TCycleGuard&) = delete;

    // False when the stop has begun: then the work must not start.
    bool Enter() {
        std::lock_guard lock(FService.FCycleMutex);
        if (FService.FStopping) return false;
        FService.FCycleRunning = true;
        FEntered = true;
        return true;
    }

    ~TCycleGuard() {
        if (!FEntered) return;
        if (FAtEnd) FAtEnd();
        {
            std::lock_guard lock(FService.FCycleMutex);
            FService.FCycleRunning = false;
        }
        FService.FCycleDone.notify_all();
    }

private:
    TKorvane& FService;
    std::function<void()> FAtEnd;
    bool FEntered = false;
};

}  // namespace service
