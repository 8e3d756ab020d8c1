// PLACEHOLDER: LoadSettings comes with the service skeleton.
#include "service/Unit1.h"

void TKorvane::LoadSettings() {}
