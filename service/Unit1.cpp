// SPDX-License-Identifier: MIT
// The service object: its construction with its components, and the control
// handler that the service manager calls.
#include "service/Unit1.h"

namespace service {

TKorvane* Korvane = nullptr;

namespace {

void KORVANE_WINAPI ControlHandler(std::uint32_t code) {
    if (Korvane != nullptr) Korvane->Controller(code);
}

// What the lists read as before the start made them and after the stop
// released them.
const settings::TNameValueList& NoList() {
    static const settings::TNameValueList none;
    return none;
}

}  // namespace

TKorvane::TKorvane(TComponent* owner)
    : TService(owner, "Korvane"),
      Timer1(CreateOwned<TTimer>()),
      ICMP(CreateOwned<TIdIcmpClient>()) {
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](TObject* sender) { Timer1Timer(sender); };
    OnStart = [this](TService* sender, bool& started) { ServiceStart(sender, started); };
    OnExecute = [this](TService* sender) { ServiceExecute(sender); };
    // The unit that -install writes runs as root, whoever installs it.
    BeforeInstall = [this](TService*) { CheckSettingsTrusted(platform::TTrustedOwners::Root); };
    OnParamChange = [this](TService*) { RequestReload(); };
}

TKorvane::~TKorvane() = default;

TServiceController TKorvane::GetControlHandler() const { return &ControlHandler; }

const settings::TNameValueList& TKorvane::Hosts() const { return FHosts ? *FHosts : NoList(); }

const settings::TNameValueList& TKorvane::Recipients() const { return FMessageTo ? *FMessageTo : NoList(); }

}  // namespace service
