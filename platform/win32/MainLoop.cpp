// SPDX-License-Identifier: MIT
// Win32 backend: the main thread's message loop and the cycle timers. The
// timers are window timers (SetTimer) of a hidden application window that
// belongs to the main thread; SetTimer and KillTimer only work on the thread
// that owns the window, so a change made on another thread is recorded under
// the lock and posted to the window, which applies it on the main thread.
#include "platform/MainLoop.h"
#include "platform/MainThreadExceptions.h"
#include "platform/TimerBackend.h"

#include <windows.h>

#include <deque>
#include <mutex>
#include <set>

namespace {

constexpr UINT WM_KORVANE_SYNC_TIMER = WM_APP + 1;  // wParam: the timer
constexpr UINT WM_KORVANE_CALL = WM_APP + 2;
constexpr UINT WM_KORVANE_QUIT = WM_APP + 3;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct LoopState {
    std::mutex mutex;
    std::set<TTimer*> timers;  // live timers; a stale WM_TIMER finds nothing here
    std::deque<std::function<void()>> posted;
    DWORD mainThread = GetCurrentThreadId();
    HWND window = nullptr;

    LoopState() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = L"KorvaneApplication";
        RegisterClassW(&windowClass);
        // A hidden top-level window receives the session messages
        // (WM_ENDSESSION); where no desktop allows one, a message-only
        // window still carries the timers.
        window = CreateWindowExW(0, windowClass.lpszClassName, L"Korvane", WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, nullptr);
        if (window == nullptr) {
            window = CreateWindowExW(0, windowClass.lpszClassName, L"Korvane", 0, 0, 0, 0, 0,
                                     HWND_MESSAGE, nullptr, instance, nullptr);
        }
    }
};

LoopState& State() {
    static LoopState state;
    return state;
}

// The main thread is the one that initialises the program's statics.
[[maybe_unused]] const bool loopCreatedOnMainThread = (State(), true);

UINT_PTR TimerId(TTimer* timer) { return reinterpret_cast<UINT_PTR>(timer); }

// Main thread, lock held: makes the window timer match the recorded state.
// SetTimer on an existing id restarts its count, as arming should.
void ApplyTimer(LoopState& s, TTimer* timer) {
    if (s.timers.count(timer) == 0) {
        KillTimer(s.window, TimerId(timer));  // destroyed meanwhile
        return;
    }
    if (TimerAccess::Enabled(*timer) && TimerAccess::Interval(*timer) > 0) {
        SetTimer(s.window, TimerId(timer), TimerAccess::Interval(*timer), nullptr);
    } else {
        KillTimer(s.window, TimerId(timer));
    }
}

// Lock held: applies the change now on the main thread, later otherwise.
void Rearm(LoopState& s, TTimer* timer) {
    if (GetCurrentThreadId() == s.mainThread) {
        ApplyTimer(s, timer);
    } else {
        PostMessageW(s.window, WM_KORVANE_SYNC_TIMER, TimerId(timer), 0);
    }
}

void RunPosted(LoopState& s) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(s.mutex);
            if (s.posted.empty()) return;
            fn = std::move(s.posted.front());
            s.posted.pop_front();
        }
        platform::RunGuarded(fn);
    }
}

void RunTimer(LoopState& s, UINT_PTR id) {
    std::function<void(TObject*)> handler;
    TTimer* timer = reinterpret_cast<TTimer*>(id);
    {
        std::lock_guard lock(s.mutex);
        if (s.timers.count(timer) == 0) {
            KillTimer(s.window, id);
            return;
        }
        if (!TimerAccess::Enabled(*timer)) return;
        handler = timer->OnTimer;
    }
    if (handler) platform::RunGuarded([&] { handler(timer); });
}

// The window's creation messages arrive while State() is still being
// constructed: only the messages that come later may reach for it.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        RunTimer(State(), wParam);
        return 0;
    case WM_KORVANE_SYNC_TIMER: {
        std::lock_guard lock(State().mutex);
        ApplyTimer(State(), reinterpret_cast<TTimer*>(wParam));
        return 0;
    }
    case WM_KORVANE_CALL:
        RunPosted(State());
        return 0;
    case WM_KORVANE_QUIT:
        PostQuitMessage(0);
        return 0;
    case WM_ENDSESSION:
        // A user's logoff must not end the service process.
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

namespace platform {

std::mutex& TimerMutex() { return State().mutex; }

void TimerAdded(TTimer& timer) {
    State().timers.insert(&timer);
    Rearm(State(), &timer);
}

void TimerChanged(TTimer& timer) { Rearm(State(), &timer); }

// The window timer outlives the object unless it is killed: with the timer
// gone from the set, the re-arm kills it (now, or on the main thread).
void TimerRemoved(TTimer& timer) {
    State().timers.erase(&timer);
    Rearm(State(), &timer);
}

void RunMainLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void PostQuit() { PostMessageW(State().window, WM_KORVANE_QUIT, 0, 0); }

void PostToMainThread(std::function<void()> fn) {
    {
        std::lock_guard lock(State().mutex);
        State().posted.push_back(std::move(fn));
    }
    PostMessageW(State().window, WM_KORVANE_CALL, 0, 0);
}

}  // namespace platform
