// PLACEHOLDER: the activity log is written with its own change.
#include "service/Unit1.h"

void TKorvane::OpenLog() {}
void TKorvane::LogSettings() {}
void TKorvane::WriteLog(std::string_view) {}
void TKorvane::CloseLog() {}
