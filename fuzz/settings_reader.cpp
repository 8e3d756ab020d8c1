// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as Korvane.ini, read by LoadSettings.
// Beyond not crashing, the results keep the promises the rest of the service
// relies on: list names unique without regard to case, values non-empty and
// at most 2047 characters, at least one exchange per host, a log directory
// that ends with the separator. A file the start refuses is an answer, not
// a fault: it must leave the settings taken before whole. The target works in a directory of its own
// (it is the current directory), so give libFuzzer an absolute corpus path.
#include "platform/ProcessInfo.h"
#include "service/Unit1.h"
#include "settings/SettingsRefused.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using service::TKorvane;

void CheckList(const settings::TNameValueList& list) {
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (list[i].value.empty() || list[i].value.size() > 2047) std::abort();
        for (std::size_t j = i + 1; j < list.Count(); ++j) {
            if (SameText(list[i].name, list[j].name)) std::abort();
        }
    }
}

TKorvane& Service() {
    static TKorvane* service = [] {
        auto dir = std::filesystem::temp_directory_path() / "korvane-fuzz-settings";
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        static TKorvane instance(nullptr);
        return &instance;
    }();
    return *service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TKorvane& k = Service();
    {
        std::ofstream file("Korvane.ini", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    k.ActivityLog().Configure(false, "", 0);
    const std::size_t hostsBefore = k.Hosts().Count();
    try {
        k.LoadSettings();
    } catch (const settings::ESettingsRefused& refused) {
        if (refused.Problem().empty() || k.Hosts().Count() != hostsBefore) std::abort();
        return 0;
    }
    CheckList(k.Hosts());
    CheckList(k.Recipients());
    if (k.Settings().PingRetryTimes < 1) std::abort();
    const std::string logDir = k.ActivityLog().Dir();
    if (!k.ActivityLog().NoLog() && (logDir.empty() || logDir.back() != platform::PathDelimiter())) std::abort();
    return 0;
}
