// SPDX-License-Identifier: MIT
// Win32 backend: the event log. Each source is registered once
// (RegisterEventSource) and its handle kept for the life of the process;
// each entry is one ReportEvent of type error, category 0, event 0, one
// text. In console mode each entry is also one line on stderr.
#include "platform/EventLog.h"

#include "platform/ConsoleMode.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

class EventSources {
public:
    ~EventSources() {
        for (auto& [name, handle] : FHandles) {
            if (handle != nullptr) DeregisterEventSource(handle);
        }
    }

    // nullptr when the source cannot be registered; tried again next time.
    HANDLE Get(const std::string& source) {
        auto found = FHandles.find(source);
        if (found != FHandles.end()) return found->second;
        HANDLE handle = RegisterEventSourceA(nullptr, source.c_str());
        if (handle != nullptr) FHandles.emplace(source, handle);
        return handle;
    }

    std::mutex Mutex;

private:
    std::map<std::string, HANDLE> FHandles;
};

}  // namespace

void ReportErrorEvent(std::string_view source, std::string_view text) {
    static EventSources sources;
    const std::string name(source);
    const std::string message(text);
    {
        std::lock_guard lock(sources.Mutex);
        if (HANDLE handle = sources.Get(name)) {
            const char* strings[] = {message.c_str()};
            ReportEventA(handle, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        }
    }
    if (IsConsoleMode()) {
        std::string line = name + ": " + message + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace platform
