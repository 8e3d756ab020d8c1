// PLACEHOLDER: the alerts are written with their own change.
#include "service/Unit1.h"

void TKorvane::SendAlerts() {}
std::uint32_t TKorvane::SendNetMessage(std::string_view, std::string_view) { return 0; }
