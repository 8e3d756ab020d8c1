#pragma once
// PLACEHOLDER until the echo client lands: the public face that the service
// core relies on. The owner of icmp/ replaces this file.
#include "platform/Component.h"
#include "platform/Exception.h"

#include <cstdint>
#include <functional>
#include <string>

enum class TReplyKind : std::uint8_t { rkEcho = 0, rkError = 1, rkTimedOut = 2, rkUnreachable = 3, rkTtlExceeded = 4 };

struct TReplyStatus {
    std::int32_t ReceivedBytes = 0;
    std::string SourceAddress;
    std::uint8_t MessageType = 0;
    std::uint16_t Sequence = 0;
    std::int32_t RoundTripMs = 0;
    std::uint8_t Ttl = 0;
    TReplyKind Status = TReplyKind::rkEcho;
};

using TOnReplyEvent = std::function<void(TComponent* ASender, const TReplyStatus& AReplyStatus)>;

class TIdIcmpClient : public TComponent {
public:
    explicit TIdIcmpClient(TComponent* owner) : TComponent(owner) {}

    std::string Host;
    std::int32_t ReceiveTimeout = 5000;
    TOnReplyEvent OnReply;

    void Ping() { throw Exception("echo client not built yet"); }
    // Any thread: ends a wait in progress, and every later one, at once.
    void CancelWait() {}
};
