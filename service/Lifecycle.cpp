// PLACEHOLDER: ServiceStart and ServiceExecute come with the service skeleton.
#include "service/Unit1.h"

void TKorvane::ServiceStart(TService*, bool&) {}
void TKorvane::ServiceExecute(TService*) {}
