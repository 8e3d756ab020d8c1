// SPDX-License-Identifier: MIT
// The HTTP side of the status pages, on libmicrohttpd: one internal thread
// polls every connection (epoll where the system has it, poll elsewhere)
// and renders the answers, so a page is never rendered twice at once and
// the answer cache needs no lock. The
// bounds (connections, a connection's memory for the request line and
// headers, idle time) keep slow or idle clients from crowding out others.
#include "web/StatusServer.h"

#include "web/Routes.h"
#include "web/StatusBoard.h"

#include "platform/SocketHeaders.h"
#include "platform/WallClock.h"

#include <microhttpd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

constexpr unsigned MaxConnections = 1000;
constexpr unsigned MaxConnectionsPerAddress = 900;
constexpr unsigned IdleSeconds = 10;
// Room for the request line and all headers of one request.
constexpr std::size_t ConnectionMemory = 16 * 1024;

constexpr const char* Policy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'";

union TSocketAddress {
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
};

// "127.0.0.1:9187" or "[::1]:9187".
TSocketAddress ParseListen(std::string_view text) {
    const auto bad = [&] { return EStatusServer("HttpListen=" + std::string(text) + " is not address:port"); };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size()) throw bad();
    unsigned port = 0;
    const std::string_view portText = text.substr(colon + 1);
    const auto result = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (result.ec != std::errc() || result.ptr != portText.data() + portText.size() || port > 65535) throw bad();
    std::string host(text.substr(0, colon));
    TSocketAddress address{};
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        address.V6.sin6_family = AF_INET6;
        address.V6.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, host.c_str(), &address.V6.sin6_addr) != 1) throw bad();
    } else {
        address.V4.sin_family = AF_INET;
        address.V4.sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &address.V4.sin_addr) != 1) throw bad();
    }
    return address;
}

}  // namespace

struct TStatusServer::TImpl {
    MHD_Daemon* Daemon = nullptr;
    const THistory* History = nullptr;
    TStatusBoard Board;  // the cycle's own
    bool Seeded = false;

    std::mutex Mutex;
    std::shared_ptr<const TStatusSnapshot> Snapshot;

    TAnswerCache Cache;  // the server thread's own

    std::shared_ptr<const TStatusSnapshot> Current() {
        std::lock_guard lock(Mutex);
        return Snapshot;
    }

    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char*, std::size_t* uploadSize, void** requestState) {
        auto& impl = *static_cast<TImpl*>(self);
        // A GET or HEAD is answered once its request is wholly read (the
        // library's second call); answering in the first call would cost the
        // client its kept-alive connection. Any body it has is discarded.
        // Other methods get their 405 at once.
        const std::string_view verb = method;
        if (verb == "GET" || verb == "HEAD") {
            static int begun;
            if (*requestState == nullptr) {
                *requestState = &begun;
                return MHD_YES;
            }
            if (*uploadSize != 0) {
                *uploadSize = 0;
                return MHD_YES;
            }
        }
        const char* page = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "page");
        TAnswer answer;
        try {
            answer = Route(method, url, page ? page : "", impl.Current(), impl.History, platform::UnixTimeNow(), impl.Cache);
        } catch (const std::exception&) {
            answer = {500, "text/plain; charset=utf-8", std::make_shared<const std::string>("Internal error.\n")};
        }
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.Body->size(), const_cast<char*>(answer.Body->data()), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType);
        MHD_add_response_header(response, "Content-Security-Policy", Policy);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        if (answer.Status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        const MHD_Result queued = MHD_queue_response(connection, answer.Status, response);
        MHD_destroy_response(response);
        return queued;
    }
};

TStatusServer::TStatusServer() : FImpl(std::make_unique<TImpl>()) {}

TStatusServer::~TStatusServer() { Stop(); }

void TStatusServer::Start(std::string_view listen, const std::vector<std::string>& labels,
                          const std::vector<std::string>& addresses, const THistory* history) {
    Stop();
    if (listen.empty()) return;
    TSocketAddress address = ParseListen(listen);
    FImpl->History = history && history->Enabled() ? history : nullptr;
    FImpl->Board.Configure(labels, addresses, FImpl->History != nullptr);
    FImpl->Seeded = false;
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Snapshot = FImpl->Board.Current();
    }
    unsigned flags = MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL_INTERNAL_THREAD
                                                                             : MHD_USE_POLL_INTERNAL_THREAD;
    if (address.Any.sa_family == AF_INET6) flags |= MHD_USE_IPv6;
    // The library's own rule for reusing the address: SO_REUSEADDR where it
    // only lets a restart bind past old connections, nothing on Windows,
    // where it would let another program take over the port.
    FImpl->Daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TImpl::Answer, FImpl.get(), MHD_OPTION_SOCK_ADDR, &address.Any,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
        MHD_OPTION_END);
    if (!FImpl->Daemon) {
        throw EStatusServer("HttpListen=" + std::string(listen) + ": cannot listen there (" + std::strerror(errno) + ")");
    }
}

bool TStatusServer::Enabled() const { return FImpl->Daemon != nullptr; }

void TStatusServer::CycleEnded(const TCycleRecord& record, const TMetricsState& metrics) {
    if (!Enabled()) return;
    if (!FImpl->Seeded && FImpl->History) {
        if (const auto recent = FImpl->History->Recent()) {
            FImpl->Board.Seed(*recent);
            FImpl->Seeded = true;
        }
    }
    auto snapshot = FImpl->Board.CycleEnded(record, metrics);
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Snapshot = std::move(snapshot);
}

void TStatusServer::Reload(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                           const std::vector<std::optional<std::size_t>>& before, const TMetricsState& metrics) {
    if (!Enabled()) return;
    auto snapshot = FImpl->Board.Reconfigure(labels, addresses, before, metrics);
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Snapshot = std::move(snapshot);
}

void TStatusServer::Stop() {
    if (!FImpl->Daemon) return;
    MHD_stop_daemon(FImpl->Daemon);
    FImpl->Daemon = nullptr;
}
