// SPDX-License-Identifier: MIT
// The process entry: creates the service object, owned by the application,
// and runs the application by its command line.
#include "app/SettingsCheckRun.h"
#include "app/Version.h"
#include "platform/ExceptionText.h"
#include "platform/ServiceApplication.h"
#include "service/Unit1.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char* argv[]) {
#if defined(__GLIBC__)
    // One heap for every thread: the settings are read on the service
    // thread and the cycle runs on the main one, and with an arena each the
    // room the reading freed stays resident beside the cycle's instead of
    // being reused by it (some megabytes at ten thousand hosts). The threads
    // are few and mostly take their small blocks from their own caches.
    mallopt(M_ARENA_MAX, 1);
    // Blocks of 128 KiB and more (a cycle's record of every host, the lists
    // read from the settings, the receive batches) each mapped on their own
    // and given back when freed. By default the library raises that bound
    // to the size of the first such block freed and puts later ones in the
    // heap, whose high-water mark then stays resident (0.7 MiB at ten
    // thousand hosts).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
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
        service::Korvane = application.CreateService<service::TKorvane>();
        application.OnCheck = [](const std::string& file) { return app::RunSettingsCheck(file); };
        int status = application.Run();
        service::Korvane = nullptr;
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
