// SPDX-License-Identifier: MIT
#include "platform/ServiceApplication.h"

#include "platform/ConsoleMode.h"
#include "platform/EventLog.h"
#include "platform/ExceptionText.h"
#include "platform/MainLoop.h"
#include "platform/ProcessInfo.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"
#include "platform/UserMessage.h"

#include <cstdio>
#include <thread>

namespace {

// The service manager calls the service main with no context of ours.
TService* RunningService = nullptr;

// Runs on the thread the service manager provides and finds the service through RunningService,
// which RunService sets before the dispatcher starts and clears only after joining it.
void ServiceMain(std::vector<std::string> args) {
    if (RunningService == nullptr) return;
    // A thread body of the framework's: nothing may end the process here.
    try {
        RunningService->Main(args);
    } catch (...) {
        platform::ReportCurrentException(RunningService->Name(), "");
    }
}

bool SameWord(std::string_view a, std::string_view b) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

}  // namespace

TServiceApplication::TServiceApplication(std::vector<std::string> args)
    : TComponent(nullptr), FArgs(std::move(args)) {}

TServiceApplication::~TServiceApplication() = default;

bool TServiceApplication::HasSwitch(std::string_view word) const {
    for (const std::string& arg : FArgs) {
        // The size test keeps a lone "-" or "/" from counting as a switch with an empty word.
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameWord(std::string_view(arg).substr(1), word)) {
            return true;
        }
    }
    return false;
}

std::string TServiceApplication::ArgumentAfter(std::string_view word) const {
    // Stopping one short of the end keeps FArgs[i + 1] valid; a switch in last place therefore
    // gives the empty string.
    for (std::size_t i = 0; i + 1 < FArgs.size(); ++i) {
        const std::string& arg = FArgs[i];
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameWord(std::string_view(arg).substr(1), word)) {
            const std::string& next = FArgs[i + 1];
            // Only "-" marks a switch here, because "/" also begins a path: "-check /etc/a.ini"
            // gives the path, but "-check /silent" gives "/silent" too.
            const bool isSwitch = next.size() > 1 && next[0] == '-';
            return isSwitch ? std::string() : next;
        }
    }
    return {};
}

// The first match in this order wins, so "-uninstall -install" installs. CreateService must have
// been called before, since every path but -check dereferences FService. A -check without an
// OnCheck handler falls through and runs the service.
int TServiceApplication::Run() {
    const bool silent = HasSwitch("SILENT");
    if (HasSwitch("INSTALL")) return Install(silent);
    if (HasSwitch("UNINSTALL")) return Uninstall(silent);
    if (HasSwitch("HELP")) return Help();
    if (HasSwitch("CHECK") && OnCheck) return OnCheck(ArgumentAfter("CHECK"));
    if (HasSwitch("CONSOLE")) platform::SetConsoleMode(true);
    return RunService();
}

int TServiceApplication::Install(bool silent) {
    const std::string failed = "Service \"" + FService->DisplayName() + "\" could not be installed: ";
    if (FService->BeforeInstall) {
        try {
            // The handler runs before anything is registered, so an exception from it leaves the
            // service manager untouched and ends the program with status 1.
            FService->BeforeInstall(FService);
        } catch (...) {
            platform::ShowError(failed + std::string(platform::CurrentExceptionText()));
            return 1;
        }
    }
    platform::TServiceRegistration registration{FService->Name(), FService->DisplayName(),
                                                platform::ProgramFilePath()};
    if (std::uint32_t error = platform::InstallService(registration)) {
        platform::ShowError(failed + platform::SystemErrorMessage(error));
        return 1;
    }
    // The silent flag holds back the success message alone; errors are shown with or without it.
    if (!silent) platform::ShowInformation("Service \"" + FService->DisplayName() + "\" installed successfully.");
    return 0;
}

int TServiceApplication::Uninstall(bool silent) {
    if (std::uint32_t error = platform::UninstallService(FService->Name())) {
        platform::ShowError("Service \"" + FService->DisplayName() +
                            "\" could not be uninstalled: " + platform::SystemErrorMessage(error));
        return 1;
    }
    if (!silent) platform::ShowInformation("Service \"" + FService->DisplayName() + "\" uninstalled successfully.");
    return 0;
}

int TServiceApplication::Help() {
    const std::string program = platform::ProgramFileName();
    platform::ShowInformation(
        FService->DisplayName() + " - " + Description + ", file version " + FileVersion + "\n" +
        Copyright + "\n"
        "\n"
        "Usage: " + program + " [switch]\n"
        "  -install     register the service; it starts with the system\n"
        "  -uninstall   stop the service and remove its registration\n"
        "  -silent      with -install or -uninstall: no message on success\n"
        "  -console     run in the foreground: " + std::string(platform::ConsoleControlsHint()) + "\n"
        "  -check [file]  check Korvane.ini (or file): show what the service would use\n"
        "               and every problem seen; exit status 1 with problems\n"
        "  -help        show this text\n"
        "Switches begin with - or /, in any case. Without a switch the program\n"
        "expects to be started by the service manager.");
    return 0;
}

int TServiceApplication::RunService() {
    const std::string programName = platform::ProgramFileName();
    // The handler keeps its own copy of programName, as it stays set after this function's locals
    // are gone.
    platform::SetMainThreadExceptionHandler(
        [programName](const std::exception& e) { platform::ReportErrorEvent(programName, e.what()); });
    // Has to come before the dispatcher thread is created, because it must run while the main
    // thread is the only one.
    platform::PrepareControlRequests();
    if (platform::IsConsoleMode()) {
        platform::ShowError(FService->Name() + ": console mode, pid " + std::to_string(platform::OwnProcessId()) +
                            "; " + std::string(platform::ConsoleControlsHint()) + ".");
    }
    RunningService = FService;
    std::uint32_t error = 0;
    bool failed = false;
    // This thread is needed for the main loop, so the dispatcher gets one of its own. Capturing by
    // reference works because the join below comes before the locals end, and error and failed are
    // read only after it.
    std::thread dispatcher([&] {
        try {
            error = platform::StartServiceDispatcher(FService->Name(), &ServiceMain);
        } catch (...) {
            // An exception leaving a thread body would terminate the process. It becomes the
            // failed flag instead, since error is still 0 in this case and would read as success.
            platform::ReportCurrentException(programName, "");
            failed = true;
        }
        // Placed after the try block so that it runs on success and failure alike: it ends
        // RunMainLoop, and without it the join would not be reached.
        platform::PostQuit();
    });
    platform::RunMainLoop();
    dispatcher.join();
    RunningService = nullptr;
    if (failed) return 1;
    if (error != 0) {
        platform::ReportErrorEvent(programName, platform::SystemErrorMessage(error));
        // The event log is not where a person at a shell looks: one word
        // on the terminal says what to do instead.
        if (error == platform::ErrorFailedServiceControllerConnect && platform::StandardInputIsTerminal()) {
            std::fputs((programName + ": no service manager started this program; -console runs it in the "
                                      "foreground, -help lists the switches.\n").c_str(),
                       stderr);
            std::fflush(stderr);
        }
        return 1;
    }
    // The dispatcher's 0 only says that the connection worked. An OnStart that throws makes
    // Failed() true and gives 1, while one that merely sets started to false records no failure
    // and gives 0.
    return FService->Failed() ? 1 : 0;
}
