// SPDX-License-Identifier: MIT
// The Wine tests' service controller: what Wine's sc.exe lacks (pause,
// continue, interrogate, the registration as stored), on the service control
// manager's own API. One command per run; prints one line and exits 0, or
// "ERROR <code>" and exits 1.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one command against a named Windows service and reports through standard output and the
// exit code: 0 for success, 1 for a failed system call, 2 for wrong usage or an unknown command.
// main opens the manager, then the service, and passes the handle to Config or to the matching
// control call. Fail reads the thread's last error, so it has to be called straight after the call
// that failed, before another API call can replace the code.
int Fail(const char* what) {
    std::printf("ERROR %lu %s\n", GetLastError(), what);
    return 1;
}

void PrintStatus(const SERVICE_STATUS& s) {
    std::printf("STATE %lu CONTROLS %lu EXIT %lu SPECIFIC %lu CHECKPOINT %lu WAITHINT %lu\n", s.dwCurrentState,
                s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                s.dwWaitHint);
}

int Config(SC_HANDLE service) {
    DWORD needed = 0;
    // Meant to fail: with no buffer the call only stores the size it needs.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    // The strings that config points to lie in this same buffer, so it must live until they are
    // printed.
    std::vector<char> buffer(needed + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service, config, needed, &needed)) return Fail("QueryServiceConfig");
    std::string dependencies;
    // The names follow one another, each ended by a zero, and an empty name ends the list:
    // "A\0B\0\0" becomes "A;B;".
    for (const char* d = config->lpDependencies; d != nullptr && *d != '\0'; d += std::strlen(d) + 1) {
        dependencies += std::string(d) + ";";
    }
    // The ERROR line here is the service's error control setting, not a failure; the exit code
    // tells them apart.
    std::printf("TYPE %lu\nSTART %lu\nERROR %lu\nPATH %s\nACCOUNT %s\nGROUP %s\nTAG %lu\nDEPENDENCIES %s\nDISPLAY %s\n",
                config->dwServiceType, config->dwStartType, config->dwErrorControl,
                config->lpBinaryPathName ? config->lpBinaryPathName : "",
                config->lpServiceStartName ? config->lpServiceStartName : "",
                config->lpLoadOrderGroup ? config->lpLoadOrderGroup : "", config->dwTagId, dependencies.c_str(),
                config->lpDisplayName ? config->lpDisplayName : "");
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::printf("usage: svcctl query|config|start|stop|pause|continue|interrogate NAME\n");
        return 2;
    }
    const std::string command = argv[1];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return Fail("OpenSCManager");
    SC_HANDLE service = OpenServiceA(manager, argv[2], SERVICE_ALL_ACCESS);
    if (service == nullptr) return Fail("OpenService");
    int result = 0;
    SERVICE_STATUS status{};
    if (command == "config") {
        result = Config(service);
    } else if (command == "query") {
        if (!QueryServiceStatus(service, &status)) return Fail("QueryServiceStatus");
        PrintStatus(status);
    } else if (command == "start") {
        if (!StartServiceA(service, 0, nullptr)) return Fail("StartService");
        // OK means the start request was accepted; the service may still be starting, which query
        // then shows.
        std::printf("OK\n");
    } else {
        // 0 marks an unknown command, as none of the four control codes is 0.
        DWORD control = command == "stop"          ? SERVICE_CONTROL_STOP
                        : command == "pause"       ? SERVICE_CONTROL_PAUSE
                        : command == "continue"    ? SERVICE_CONTROL_CONTINUE
                        : command == "interrogate" ? SERVICE_CONTROL_INTERROGATE
                                                   : 0;
        if (control == 0) return 2;
        if (!ControlService(service, control, &status)) return Fail("ControlService");
        // The state as of the control call, so a stop may still show as pending.
        PrintStatus(status);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}
