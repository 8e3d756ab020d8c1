// SPDX-License-Identifier: MIT
// Win32 backend: the registration of the service in the service control
// manager's database (CreateService / OpenService + DeleteService).
#include "platform/ServiceManager.h"

#include <windows.h>

namespace platform {
namespace {

class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : FHandle(handle) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (FHandle != nullptr) CloseServiceHandle(FHandle);
    }
    SC_HANDLE Get() const { return FHandle; }

private:
    SC_HANDLE FHandle;
};

// How long an uninstall waits for the service to report its stop.
constexpr int StopWaitMs = 30000;

}  // namespace

std::uint32_t InstallService(const TServiceRegistration& registration) {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.Get() == nullptr) return GetLastError();
    const std::string imagePath = "\"" + registration.ImagePath + "\"";
    // No load-order group, tag or dependencies; no account: local system.
    ScHandle service(CreateServiceA(manager.Get(), registration.Name.c_str(), registration.DisplayName.c_str(),
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
    if (service.Get() == nullptr) return GetLastError();
    return 0;
}

std::uint32_t UninstallService(std::string_view serviceName) {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.Get() == nullptr) return GetLastError();
    const std::string name(serviceName);
    ScHandle service(OpenServiceA(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (service.Get() == nullptr) return GetLastError();
    // Asked to stop first: a service only marked for deletion would run on
    // until something stops it. A stop that is refused (not running, not
    // accepting it now) leaves it as it is; the deletion follows either way.
    SERVICE_STATUS status{};
    if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        for (int waited = 0; status.dwCurrentState != SERVICE_STOPPED && waited < StopWaitMs; waited += 100) {
            Sleep(100);
            if (!QueryServiceStatus(service.Get(), &status)) break;
        }
    }
    if (!DeleteService(service.Get())) return GetLastError();
    return 0;
}

}  // namespace platform
