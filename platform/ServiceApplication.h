// SPDX-License-Identifier: MIT
#pragma once
// The service application: owns the service object and runs the program by
// its command line: register, unregister, help, console mode, or connect to
// the service manager and run the main loop until the service has stopped.
#include "platform/Component.h"
#include "platform/Service.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TServiceApplication : public TComponent {
public:
    explicit TServiceApplication(std::vector<std::string> args);
    ~TServiceApplication() override;

    // Shown by the HELP switch.
    std::string Description;
    std::string FileVersion;
    std::string Copyright;
    // The CHECK switch, with the argument after it (empty when none):
    // checks the settings and gives the exit status.
    std::function<int(const std::string& file)> OnCheck;

    // Creates the one service object, owned by the application.
    template <typename T>
    T* CreateService() {
        T* service = CreateOwned<T>();
        FService = service;
        return service;
    }

    // The process's exit status: 0, or 1 when registering failed, the
    // process could not connect to the service manager, or the service
    // failed to start or in its execution.
    int Run();

    // An argument "-word" or "/word", the word in any case, nothing after it.
    bool HasSwitch(std::string_view word) const;
    // The argument right after the switch, unless it is a switch itself.
    std::string ArgumentAfter(std::string_view word) const;

private:
    int Install(bool silent);
    int Uninstall(bool silent);
    int Help();
    int RunService();

    std::vector<std::string> FArgs;
    TService* FService = nullptr;
};
