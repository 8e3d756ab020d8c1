// PLACEHOLDER: the entry point comes with the service skeleton.
#include "service/Unit1.h"

int main() {
    TKorvane service(nullptr);
    Korvane = &service;
    return 0;
}
