// SPDX-License-Identifier: MIT
#pragma once
// The entry points of libmicrohttpd that the status pages call, as one
// table. On Linux the library, and the TLS library it brings with it, is
// loaded when HttpListen first asks for the pages (MicrohttpdLoaded.cpp),
// so that a service without them never maps either; the Windows build
// links it in (MicrohttpdLinked.cpp).
#include "platform/SocketHeaders.h"

#include <microhttpd.h>

namespace web {

#define KORVANE_MICROHTTPD_ENTRIES(X)                        \
    X(MHD_add_response_header)                               \
    X(MHD_create_response_from_buffer_with_free_callback_cls) \
    X(MHD_destroy_response)                                  \
    X(MHD_get_connection_info)                               \
    X(MHD_get_connection_values)                             \
    X(MHD_is_feature_supported)                              \
    X(MHD_lookup_connection_value)                           \
    X(MHD_queue_response)                                    \
    X(MHD_quiesce_daemon)                                    \
    X(MHD_start_daemon)                                      \
    X(MHD_stop_daemon)

// Each member has the library's name and its function's own type.
struct TMicrohttpd {
#define KORVANE_MICROHTTPD_MEMBER(name) decltype(&::name) name = nullptr;
    KORVANE_MICROHTTPD_ENTRIES(KORVANE_MICROHTTPD_MEMBER)
#undef KORVANE_MICROHTTPD_MEMBER
};

// The table; the first call loads the library where it is loaded on
// demand, and raises platform::ELibraryNotLoaded when it cannot be.
const TMicrohttpd& Microhttpd();

}  // namespace web
