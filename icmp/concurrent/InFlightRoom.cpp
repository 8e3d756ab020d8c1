// SPDX-License-Identifier: MIT
#include "icmp/concurrent/InFlightRoom.h"

#include "platform/IcmpShareFilter.h"
#include "platform/ReceiveQueueLimit.h"

#include <algorithm>

namespace icmp::concurrent {

namespace {

// The most the cycle asks for (ConcurrentCycle.cpp).
constexpr std::int64_t MostAskedBytes = 64 * 1024 * 1024;

}  // namespace

// Works out how many replies the receive queues hold, over how many sockets to split the
// exchanges, and the text shown when that falls short of the number wanted.
std::size_t MostShares() { return platform::MostIcmpEchoShares(); }

std::size_t RepliesHeld(std::int64_t queueBytes) {
    // For 425984 bytes: 425984 / 2304 is 184, and 184 * 7 / 8 is 161. Even a tiny queue counts as
    // one reply.
    return static_cast<std::size_t>(std::max<std::int64_t>(queueBytes / ReplyQueueRoom * 7 / 8, 1));
}

std::size_t SharesFor(std::size_t want, std::size_t held) {
    // Doubles until the shares hold want: 1000 wanted at 161 each gives 8 (1288). It also stops at
    // MostShares(), so the result may hold fewer than want.
    std::size_t shares = 1;
    while (shares < MostShares() && shares * std::max<std::size_t>(held, 1) < want) shares *= 2;
    return shares;
}

std::optional<std::string> InFlightCutText(std::int32_t parallel, std::size_t hosts) {
    if (parallel <= 1) return std::nullopt;
    const std::size_t want = std::min(hosts, static_cast<std::size_t>(std::min(parallel, MaxInFlight)));
    const std::optional<std::int64_t> limit = platform::ReceiveQueueLimit();
    // No hosts, or no known limit, means there is no cut to report.
    if (want == 0 || !limit) return std::nullopt;
    const std::int64_t asked = std::min(static_cast<std::int64_t>(want) * ReplyQueueRoom, MostAskedBytes);
    // Linux grants twice what it is asked for (its bookkeeping), up to twice the limit.
    const std::size_t one = RepliesHeld(2 * std::min(asked, *limit));
    const std::size_t held = one * SharesFor(want, one);
    if (held >= want) return std::nullopt;
    return "Parallel: " + std::to_string(parallel) + " (" + std::to_string(held) +
           " in flight: net.core.rmem_max " + std::to_string(*limit) + ")";
}

}  // namespace icmp::concurrent
