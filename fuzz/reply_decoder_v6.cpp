// SPDX-License-Identifier: MIT
// Fuzzes what the IPv6 path does with a received ICMPv6 message: the test of
// whether it answers the request just sent, and its decoding. A message that
// answers must always decode, as an echo reply or an error about the
// request; any other may raise only the two decoding messages.
#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"
#include "icmp/IdIcmpV6Message.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

std::span<const std::uint8_t> Request() {
    static TIdIcmpClient client(nullptr);
    static std::array<std::uint8_t, TIdIcmpClient::EchoRequestSize> bytes{};
    static const std::span<const std::uint8_t> request = [] {
        client.BuildEchoRequest(0x1234, 0x01020304);
        return icmpv6::EchoRequestFrom(client.Request(), bytes);
    }();
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, std::min<std::size_t>(size, 1024));
    const bool answers = icmpv6::AnswersRequest(message, Request());
    TReplyStatus reply;
    try {
        icmpv6::DecodeReply(message, "::1", 64, reply);
    } catch (const EIdIcmpException& e) {
        if (answers) std::abort();
        const std::string_view text = e.Message();
        if (text != "Not enough bytes received" && text != "Non-echo type response received") std::abort();
        return 0;
    }
    if (reply.ReceivedBytes != 40 + static_cast<std::int32_t>(message.size())) std::abort();
    if (answers && reply.Status == TReplyKind::rkEcho && reply.MessageType != 0) std::abort();
    if (reply.Status == TReplyKind::rkError || reply.Status == TReplyKind::rkTimedOut) std::abort();
    return 0;
}
