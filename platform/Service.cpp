// PLACEHOLDER: the portable part of the service framework (service thread,
// control-request queue, pause) is written with the service skeleton.
#include "platform/Service.h"

TService::TService(TComponent* owner, std::string name)
    : TComponent(owner), FName(name), FDisplayName(std::move(name)) {}

TService::~TService() = default;

void TService::PumpControlRequests(bool) {}
bool TService::StopRequested() const { return false; }
void TService::Controller(std::uint32_t) {}
void TService::LogMessage(std::string_view) const {}
