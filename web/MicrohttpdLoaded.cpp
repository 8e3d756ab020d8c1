// SPDX-License-Identifier: MIT
// libmicrohttpd loaded on demand, by the soname the build found
// (KORVANE_MICROHTTPD_FILE, from CMake).
#include "web/Microhttpd.h"

#include "platform/LibraryOnDemand.h"

namespace web {

namespace {

TMicrohttpd MicrohttpdEntries() {
    const platform::TLibraryOnDemand library(KORVANE_MICROHTTPD_FILE);
    TMicrohttpd entries;
#define KORVANE_MICROHTTPD_LOOKUP(name) entries.name = library.Entry<decltype(&::name)>(#name);
    KORVANE_MICROHTTPD_ENTRIES(KORVANE_MICROHTTPD_LOOKUP)
#undef KORVANE_MICROHTTPD_LOOKUP
    return entries;
}

}  // namespace

const TMicrohttpd& Microhttpd() {
    // A failed load leaves it unset: the next start of the pages tries again.
    static const TMicrohttpd entries = MicrohttpdEntries();
    return entries;
}

}  // namespace web
