// SPDX-License-Identifier: MIT
// Fuzzes what the echo client does with a received datagram: the test of
// whether it answers the request just sent, and its decoding. A datagram that
// belongs to the exchange must always decode; any other may raise only the
// two decoding messages.
#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

TIdIcmpClient& Client() {
    static TIdIcmpClient client(nullptr);
    static const bool built = [] {
        client.BuildEchoRequest(0x1234, 0x01020304);
        return true;
    }();
    (void)built;
    return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TIdIcmpClient& client = Client();
    auto buffer = client.ReplyBuffer();
    // As after a receive: the datagram's bytes, zeros behind them.
    std::fill(buffer.begin(), buffer.end(), 0);
    const std::size_t count = std::min(size, buffer.size());
    if (count > 0) std::memcpy(buffer.data(), data, count);
    const auto received = static_cast<std::int32_t>(count);

    const bool belongs = client.ReplyBelongsToRequest(received);
    TReplyStatus reply;
    try {
        client.DecodeReply(received, reply);
    } catch (const EIdIcmpException& e) {
        if (belongs) std::abort();
        const std::string_view message = e.Message();
        if (message != "Not enough bytes received" && message != "Non-echo type response received") std::abort();
        return 0;
    }
    if (received == 0) {
        if (reply.Status != TReplyKind::rkTimedOut || reply.SourceAddress != "0.0.0.0") std::abort();
    } else if (reply.ReceivedBytes != received || reply.Status == TReplyKind::rkError ||
               reply.Status == TReplyKind::rkTimedOut) {
        std::abort();
    }
    if (belongs && reply.Status != TReplyKind::rkEcho && reply.Status != TReplyKind::rkUnreachable &&
        reply.Status != TReplyKind::rkTtlExceeded) {
        std::abort();
    }
    return 0;
}
