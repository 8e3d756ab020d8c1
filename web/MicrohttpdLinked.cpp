// SPDX-License-Identifier: MIT
// libmicrohttpd linked into the program (the Windows build): the table
// holds the linked functions.
#include "web/Microhttpd.h"

namespace web {

const TMicrohttpd& Microhttpd() {
    static const TMicrohttpd entries = [] {
        TMicrohttpd linked;
#define KORVANE_MICROHTTPD_LINK(name) linked.name = &::name;
        KORVANE_MICROHTTPD_ENTRIES(KORVANE_MICROHTTPD_LINK)
#undef KORVANE_MICROHTTPD_LINK
        return linked;
    }();
    return entries;
}

}  // namespace web
