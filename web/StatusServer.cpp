// SPDX-License-Identifier: MIT
// The HTTP side of the status pages, on libmicrohttpd: one internal thread
// polls every connection (epoll where the system has it, poll elsewhere)
// and renders the answers, so a page is never rendered twice at once and
// the answer cache needs no lock. The
// bounds (connections, a connection's memory for the request line and
// headers, a deadline for them, idle time) keep slow or idle clients from
// crowding out others; an answer's body is one copy per snapshot, shared by
// every connection that sends it, so slow readers cost no copies.
#include "web/StatusServer.h"

#include "web/Gzip.h"
#include "web/HeadDeadline.h"
#include "web/HostCheck.h"
#include "web/Microhttpd.h"
#include "web/Routes.h"
#include "web/StatusBoard.h"

#include "platform/LibraryOnDemand.h"
#include "platform/ListeningSocket.h"
#include "platform/SocketHeaders.h"
#include "platform/WallClock.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace web {

namespace {

// Every local client shares 127.0.0.1, Prometheus too: a limit per address
// would let the others lock it out, so there is only the one for all.
constexpr std::size_t WantedConnections = 2000;
// Descriptors kept for everything else the service opens.
constexpr std::size_t OtherDescriptors = 128;
constexpr unsigned IdleSeconds = 10;
constexpr std::chrono::seconds HeadDeadline(5);
// Room for the request line and all headers of one request.
constexpr std::size_t ConnectionMemory = 16 * 1024;
// Smaller answers go out as they are: compressing them would not pay.
constexpr std::size_t CompressFrom = 1024;

constexpr const char* Policy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'";

union TSocketAddress {
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
};

struct TListen {
    TSocketAddress Address{};
    std::string Host;  // as written, IPv6 in brackets
    unsigned Port = 0;
};

// "127.0.0.1:9187" or "[::1]:9187".
TListen ParseListen(std::string_view text) {
    const auto bad = [&] { return EStatusServer("HttpListen=" + std::string(text) + " is not address:port"); };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size()) throw bad();
    unsigned port = 0;
    const std::string_view portText = text.substr(colon + 1);
    const auto result = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (result.ec != std::errc() || result.ptr != portText.data() + portText.size() || port > 65535) throw bad();
    TListen listen;
    listen.Host = std::string(text.substr(0, colon));
    listen.Port = port;
    std::string host = listen.Host;
    TSocketAddress& address = listen.Address;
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
    return listen;
}

// What a request's headers say about its framing, for refusing the
// ambiguous ones that a proxy in front might read differently.
struct THeadFraming {
    unsigned ContentLengths = 0;
    bool LengthsDiffer = false;
    std::string FirstLength;
    bool TransferEncoding = false;
    bool NameWithBlank = false;
    unsigned Hosts = 0;
};

MHD_Result NoteHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& framing = *static_cast<THeadFraming*>(cls);
    const std::string_view name = key ? key : "";
    if (name.find_first_of(" \t") != std::string_view::npos) framing.NameWithBlank = true;
    const auto is = [&](std::string_view wanted) {
        return name.size() == wanted.size() &&
               std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); });
    };
    if (is(MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        const std::string text = value ? value : "";
        if (framing.ContentLengths++ == 0) {
            framing.FirstLength = text;
        } else if (text != framing.FirstLength) {
            framing.LengthsDiffer = true;
        }
    } else if (is(MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        framing.TransferEncoding = true;
    } else if (is(MHD_HTTP_HEADER_HOST)) {
        ++framing.Hosts;
    }
    return MHD_YES;
}

// The body a response sends: held by the response, so the last connection
// that sends it lets it go.
using TBody = std::shared_ptr<const std::string>;

void ReleaseBody(void* holder) { std::unique_ptr<TBody>(static_cast<TBody*>(holder)); }

MHD_Response* SharedResponse(const TBody& body) {
    auto holder = std::make_unique<TBody>(body);
    MHD_Response* response = Microhttpd().MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), const_cast<char*>(body->data()), &ReleaseBody, holder.get());
    if (response) holder.release();
    return response;
}

// The library for the pages, or the start fails naming the setting that
// asked for them.
const TMicrohttpd& LoadedFor(std::string_view listen) {
    try {
        return Microhttpd();
    } catch (const platform::ELibraryNotLoaded& e) {
        throw EStatusServer("HttpListen=" + std::string(listen) + ": the HTTP library cannot be loaded (" + e.what() + ")");
    }
}

}  // namespace

struct TStatusServer::TImpl {
    MHD_Daemon* Daemon = nullptr;
    bool Inherited = false;  // the listening socket is the service manager's too
    TStatusBoard Board;  // the cycle's own
    bool Seeded = false;
    const history::THistory* History = nullptr;  // the cycle's copy
    THostCheck Hosts;
    THeadDeadline Deadline{HeadDeadline};

    std::mutex Mutex;
    std::shared_ptr<const TStatusSnapshot> Snapshot;
    const history::THistory* Served = nullptr;  // the server's, under Mutex

    // The server thread's own.
    TAnswerCache Cache;
    std::map<TBody, TBody> Compressed;  // a body and its gzip form (null: does not pay)

    // The port is taken at the start, the hosts come a moment later: a
    // request in between waits for them rather than see an empty list.
    bool Serving = false;  // under Mutex
    std::condition_variable Started;

    std::pair<std::shared_ptr<const TStatusSnapshot>, const history::THistory*> Current() {
        std::unique_lock lock(Mutex);
        Started.wait_for(lock, std::chrono::seconds(10), [this] { return Serving; });
        return {Snapshot, Served};
    }

    void Serve() {
        {
            std::lock_guard lock(Mutex);
            Serving = true;
        }
        Started.notify_all();
    }

    TBody GzipOf(const TBody& body) {
        if (const auto found = Compressed.find(body); found != Compressed.end()) return found->second;
        // Forget the forms of bodies nobody else holds any more.
        std::erase_if(Compressed, [](const auto& entry) { return entry.first.use_count() == 1; });
        std::string packed = Gzip(*body);
        TBody result;
        if (packed.size() < body->size() - body->size() / 8) result = std::make_shared<const std::string>(std::move(packed));
        Compressed.emplace(body, result);
        return result;
    }

    static MHD_Result Refuse(MHD_Connection* connection, unsigned status, const char* text, bool close) {
        TAnswer answer{status, "text/plain; charset=utf-8", std::make_shared<const std::string>(text)};
        return Send(connection, answer, nullptr, close);
    }

    static MHD_Result Send(MHD_Connection* connection, const TAnswer& answer, const TBody& gzipped, bool close) {
        MHD_Response* response = SharedResponse(gzipped ? gzipped : answer.Body);
        if (!response) return MHD_NO;
        const TMicrohttpd& mhd = Microhttpd();
        mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType);
        mhd.MHD_add_response_header(response, "Content-Security-Policy", Policy);
        mhd.MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        mhd.MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        if (answer.Body->size() >= CompressFrom) mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
        if (gzipped) mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
        if (answer.Status == 405) mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        if (close) mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = mhd.MHD_queue_response(connection, answer.Status, response);
        mhd.MHD_destroy_response(response);
        return queued;
    }

    // The head is read: whether it may be answered at all.
    std::optional<MHD_Result> CheckHead(MHD_Connection* connection, const char* version) {
        THeadFraming framing;
        Microhttpd().MHD_get_connection_values(connection, MHD_HEADER_KIND, &NoteHeader, &framing);
        if (framing.NameWithBlank || framing.LengthsDiffer || (framing.TransferEncoding && framing.ContentLengths)) {
            return Refuse(connection, 400, "Bad request.\n", true);
        }
        const char* host = Microhttpd().MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!host || framing.Hosts > 1) {
            if (framing.Hosts > 1 || std::string_view(version) != MHD_HTTP_VERSION_1_0) {
                return Refuse(connection, 400, "Bad request: one Host is needed.\n", false);
            }
        } else if (!Hosts.Names(host)) {
            return Refuse(connection, 421, "Misdirected request: not a name of this server.\n", false);
        }
        return std::nullopt;
    }

    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char*, std::size_t* uploadSize, void** requestState) {
        auto& impl = *static_cast<TImpl*>(self);
        static int begun;
        if (*requestState == nullptr) {
            *requestState = &begun;
            impl.Deadline.HeadRead(connection);
            if (const auto refused = impl.CheckHead(connection, version)) return *refused;
            // A GET or HEAD is answered once its request is wholly read (the
            // library's second call); answering in the first call would cost
            // the client its kept-alive connection. Other methods get their
            // 405 at once.
            const std::string_view verb = method;
            if (verb == "GET" || verb == "HEAD") return MHD_YES;
        } else if (*uploadSize != 0) {
            // Any body a GET or HEAD has is discarded.
            *uploadSize = 0;
            return MHD_YES;
        }
        const char* page = Microhttpd().MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "page");
        const char* search = Microhttpd().MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "q");
        TAnswer answer;
        TBody gzipped;
        try {
            const auto [snapshot, history] = impl.Current();
            answer = Route(method, url, page ? page : "", search ? search : "", snapshot, history, platform::UnixTimeNow(),
                           impl.Cache);
            const char* accepts = Microhttpd().MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
            if (answer.Body->size() >= CompressFrom && accepts && AcceptsGzip(accepts)) gzipped = impl.GzipOf(answer.Body);
        } catch (const std::exception&) {
            answer = {500, "text/plain; charset=utf-8", std::make_shared<const std::string>("Internal error.\n")};
            gzipped = nullptr;
        }
        return Send(connection, answer, gzipped, false);
    }

    static void ConnectionChanged(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
        auto& impl = *static_cast<TImpl*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = Microhttpd().MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info) impl.Deadline.Opened(connection, static_cast<platform::TSocketHandle>(info->connect_fd));
        } else {
            impl.Deadline.Closed(connection);
        }
    }

    static void RequestEnded(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
        static_cast<TImpl*>(self)->Deadline.RequestDone(connection);
    }
};

TStatusServer::TStatusServer() : FImpl(std::make_unique<TImpl>()) {}

TStatusServer::~TStatusServer() { Stop(); }

void TStatusServer::Listen(std::string_view listen, std::string_view hostNames) {
    Stop();
    if (listen.empty()) return;
    TListen parsed = ParseListen(listen);
    const TMicrohttpd& mhd = LoadedFor(listen);
    FImpl->Hosts = THostCheck(parsed.Host, parsed.Port, HostNamesSetting(hostNames));
    FImpl->Board.Configure({}, {}, false);
    FImpl->Seeded = false;
    FImpl->History = nullptr;
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Snapshot = FImpl->Board.Current();
        FImpl->Served = nullptr;
        FImpl->Serving = false;
    }
    const std::size_t descriptors = platform::RaiseDescriptorLimit(WantedConnections + OtherDescriptors);
    const unsigned connections = static_cast<unsigned>(
        std::clamp<std::size_t>(descriptors > OtherDescriptors ? descriptors - OtherDescriptors : 0, 64, WantedConnections));
    // The inter-thread channel lets Stop take the listening socket back
    // from the library before it stops.
    unsigned flags = (mhd.MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL_INTERNAL_THREAD
                                                                                  : MHD_USE_POLL_INTERNAL_THREAD) |
                     MHD_USE_ITC;
    if (parsed.Address.Any.sa_family == AF_INET6) flags |= MHD_USE_IPv6;
    // The service manager's socket when it opened one there: then nobody
    // could take the port before the start.
    const std::optional<platform::TSocketHandle> inherited = platform::TakeInheritedListener(parsed.Address.Any);
    FImpl->Deadline.Start();
    FImpl->Inherited = inherited.has_value();
    errno = 0;
    if (inherited) {
        FImpl->Daemon = mhd.MHD_start_daemon(
            flags, 0, nullptr, nullptr, &TImpl::Answer, FImpl.get(), MHD_OPTION_LISTEN_SOCKET,
            static_cast<MHD_socket>(*inherited), MHD_OPTION_CONNECTION_LIMIT, connections,
            MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
            MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_CONNECTION, &TImpl::ConnectionChanged, FImpl.get(),
            MHD_OPTION_NOTIFY_COMPLETED, &TImpl::RequestEnded, FImpl.get(), MHD_OPTION_END);
    } else {
        // The library's own rule for reusing the address: SO_REUSEADDR where
        // it only lets a restart bind past old connections, nothing on
        // Windows, where it would let another program take over the port.
        FImpl->Daemon = mhd.MHD_start_daemon(
            flags, 0, nullptr, nullptr, &TImpl::Answer, FImpl.get(), MHD_OPTION_SOCK_ADDR, &parsed.Address.Any,
            MHD_OPTION_CONNECTION_LIMIT, connections, MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_CONNECTION, &TImpl::ConnectionChanged, FImpl.get(),
            MHD_OPTION_NOTIFY_COMPLETED, &TImpl::RequestEnded, FImpl.get(), MHD_OPTION_END);
    }
    if (!FImpl->Daemon) {
        const int error = errno;
        FImpl->Deadline.Stop();
        throw EStatusServer("HttpListen=" + std::string(listen) + ": cannot listen there (" +
                            (error ? std::strerror(error) : "the HTTP library refused") + ")");
    }
}

void TStatusServer::Start(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                          const history::THistory* history) {
    if (!Enabled()) return;
    FImpl->History = history && history->Enabled() ? history : nullptr;
    FImpl->Board.Configure(labels, addresses, FImpl->History != nullptr);
    FImpl->Seeded = false;
    if (FImpl->History) {
        if (const auto recent = FImpl->History->Recent()) {
            FImpl->Board.Seed(*recent);
            FImpl->Seeded = true;
        }
    }
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Snapshot = FImpl->Board.Current();
        FImpl->Served = FImpl->History;
    }
    FImpl->Serve();
}

bool TStatusServer::Enabled() const { return FImpl->Daemon != nullptr; }

void TStatusServer::CycleEnded(const history::TCycleRecord& record, const metrics::TMetricsState& metrics) {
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
                           const std::vector<std::optional<std::size_t>>& before, const metrics::TMetricsState& metrics) {
    if (!Enabled()) return;
    auto snapshot = FImpl->Board.Reconfigure(labels, addresses, before, metrics);
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Snapshot = std::move(snapshot);
}

void TStatusServer::Stop() {
    if (!FImpl->Daemon) return;
    // A request still waiting for the hosts is let go, or the library's
    // thread could not be joined.
    FImpl->Serve();
    // The library would shut a listening socket down for everyone holding
    // it; the service manager's copy must go on listening, so this one is
    // only closed.
    const MHD_socket listening = FImpl->Inherited ? Microhttpd().MHD_quiesce_daemon(FImpl->Daemon) : MHD_INVALID_SOCKET;
    Microhttpd().MHD_stop_daemon(FImpl->Daemon);
    if (listening != MHD_INVALID_SOCKET) platform::CloseSocket(static_cast<platform::TSocketHandle>(listening));
    FImpl->Daemon = nullptr;
    FImpl->Deadline.Stop();
}

}  // namespace web
