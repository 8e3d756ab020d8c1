// SPDX-License-Identifier: MIT
#pragma once
// The ICMP echo client: one echo exchange at a time with one host over a raw
// IPv4 socket. Ping builds the request, sends it, waits for the datagram that
// answers it, hands the decoded record to OnReply and closes the socket.
#include "icmp/IdRawClient.h"
#include "platform/Component.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

enum class TReplyKind : std::uint8_t {
    rkEcho = 0,
    rkError = 1,
    rkTimedOut = 2,
    rkUnreachable = 3,
    rkTtlExceeded = 4,
};

struct TReplyStatus {
    std::int32_t ReceivedBytes = 0;  // IP header included; 0 on a time-out
    std::string SourceAddress;
    std::uint8_t MessageType = 0;
    std::uint16_t Sequence = 0;
    std::int32_t RoundTripMs = 0;
    std::uint8_t Ttl = 0;
    TReplyKind Status = TReplyKind::rkEcho;

    bool operator==(const TReplyStatus&) const = default;
};

class TIdIcmpEchoSocket;
class TIdIcmpV6Socket;

// The record lives only for the call; a handler that needs it later copies it.
using TOnReplyEvent = std::function<void(TComponent* ASender, const TReplyStatus& AReplyStatus)>;

class TIdIcmpClient : public TIdRawClient {
public:
    static constexpr std::int32_t PacketBufferSize = 1024;
    static constexpr std::int32_t EchoRequestSize = 52;

    explicit TIdIcmpClient(TComponent* owner);
    ~TIdIcmpClient() override;

    // One exchange; the result goes to OnReply and into LastReply. Failures
    // are exceptions, and then the socket stays open for the next exchange.
    void Ping();
    // Ping with Host's address looked up already (a dotted IPv4 address):
    // the exchange makes no look-up of its own.
    void PingAddress(const std::string& address);

    // Any thread: the wait in progress, and every later one, ends at once as
    // a time-out. It stays in force for the rest of the process.
    void CancelWait();
    // For tests that go on after a cancel.
    static void ResetWaitCancel();

    // The steps of Ping.
    void BuildEchoRequest();
    // The request as built for this process id and tick count.
    void BuildEchoRequest(std::uint32_t processId, std::uint32_t tickCount);
    std::uint16_t EchoChecksum() const;
    void SendRequest();
    void SendRequestTo(const std::string& address);
    void WaitForReply();
    void ReadReply(TReplyStatus& AReplyStatus);
    void DecodeReply(std::int32_t count, TReplyStatus& AReplyStatus);
    void NotifyReply(const TReplyStatus& AReplyStatus);
    // Whether the first count bytes of the reply buffer answer the request
    // last sent: an echo reply with its identifier and sequence, or an error
    // message quoting it.
    bool ReplyBelongsToRequest(std::int32_t count) const;
    // Whether a receive's result ends the wait: the answer, or nothing in
    // time. Raises for an answer longer than the buffer.
    bool EndsWait(std::int32_t count) const;

    const TReplyStatus& LastReply() const { return FLastReply; }
    // For an exchange carried another way (the IPv6 path): its record, after
    // the handler has returned.
    void SetLastReply(const TReplyStatus& reply) { FLastReply = reply; }
    std::uint16_t NextSequence() const { return FNextSequence; }
    std::int32_t RequestSize() const { return FRequestSize; }
    std::span<const std::uint8_t> Request() const {
        return std::span(FRequestBuffer).first(static_cast<std::size_t>(FRequestSize));
    }
    std::span<std::uint8_t, PacketBufferSize> ReplyBuffer() { return FReplyBuffer; }

    // When the last request went out, for a round trip finer than the
    // milliseconds the request carries; any path that sends marks it.
    void MarkSent();
    std::chrono::steady_clock::time_point SentAt() const { return FSentAt; }
    // The last exchange's round trip in microseconds by the system's receive
    // stamp, against the system's send stamp (or, where it gave none, the
    // clock read just before the send); nothing where the system stamps
    // nothing or the exchange went another way.
    std::optional<std::int64_t> RoundTripUs() const { return FRoundTripUs; }
    // For the exchange just decoded, before its handler sees it: the
    // round trip by received, the system's receive stamp of the answer, and
    // sent, its send stamp, where they fit (RoundTripUs); the reply's
    // RoundTripMs then says the same.
    void UseReceiveStamp(std::optional<std::int64_t> received, TReplyStatus& AReplyStatus,
                         std::optional<std::int64_t> sent = std::nullopt);

    // The sockets the requests leave from where the system stamps sends
    // (IPv4, and IPv6 with the requests' identifier): they receive nothing,
    // so a send stamp waits on their error queue and never wakes the wait
    // for the answer, as it would on the socket that receives it. Made at
    // the first send and kept for the client's life; none where the system
    // gives no send stamps or refuses such a socket.
    TIdIcmpEchoSocket* StampedSender();
    TIdIcmpV6Socket* StampedSenderV6(std::span<const std::uint8_t, 2> identifier);
    // The send stamp of request on sender's error queue, passing over those
    // of earlier requests (an exchange that timed out leaves its stamp).
    static std::optional<std::int64_t> SendStampOf(ws::TSocket sender, std::span<const std::uint8_t> request);

    TOnReplyEvent OnReply;

private:
    std::unique_ptr<TIdIcmpEchoSocket> FSender;
    std::unique_ptr<TIdIcmpV6Socket> FSenderV6;
    bool FSenderTried = false;
    bool FSenderV6Tried = false;
    std::chrono::steady_clock::time_point FSentAt;
    std::optional<std::int64_t> FSentClock;
    std::optional<std::int64_t> FRoundTripUs;
    std::array<std::uint8_t, PacketBufferSize> FReplyBuffer{};
    std::array<std::uint8_t, PacketBufferSize> FRequestBuffer{};
    std::uint16_t FNextSequence = 0;
    std::int32_t FRequestSize = 0;
    TReplyStatus FLastReply;
};
