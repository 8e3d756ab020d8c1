// SPDX-License-Identifier: MIT
// The process entry: creates the service object, owned by the application,
// and runs the application by its command line.
#include "app/Version.h"
#include "platform/ExceptionText.h"
#include "platform/ServiceApplication.h"
#include "service/SettingsCheckRun.h"
#include "service/Unit1.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // The log's date and time formats and the character set of the texts
    // (settings, terminal messages) follow the process locale; numbers keep
    // the C forms.
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
    try {
        TServiceApplication application(std::vector<std::string>(argv + 1, argv + argc));
        application.Description = KORVANE_FILE_DESCRIPTION;
        application.FileVersion = KORVANE_FILE_VERSION_TEXT;
        application.Copyright = KORVANE_COPYRIGHT;
        Korvane = application.CreateService<TKorvane>();
        application.OnCheck = [](const std::string& file) { return RunSettingsCheck(file); };
        int status = application.Run();
        Korvane = nullptr;
        return status;
    } catch (const std::exception& e) {
        // An error no handler took: creating the service object failed, before
        // any connection to the service manager.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "%s\n", platform::UnknownExceptionText.data());
        return 1;
    }
}
