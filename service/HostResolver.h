#pragma once
// The addresses of a concurrent cycle's host names, looked up ahead of the
// sends on one thread of their own, in list order, while the cycle's
// exchanges go on: a slow name delays only the hosts from it on, by no more
// than its own look-up takes. A name without an IPv4 address but with an
// IPv6 one goes to IPv6, as in the sequential cycle (IPv6NameTarget).
// Address texts need no look-up and never reach this thread.
#include "icmp/IdIcmpV6Echo.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class THostResolver {
public:
    struct TResult {
        std::string Address;                 // an IPv4 address
        std::optional<TIdIPv6Target> Target;  // or, by the family choice, an IPv6 one
        std::exception_ptr Error;  // the look-up's exception, raised where the send would be
    };

    // Starts looking the names up, first to last.
    explicit THostResolver(std::vector<std::string> names);
    // Waits for the look-up in progress, if any, and starts no other.
    ~THostResolver();
    THostResolver(const THostResolver&) = delete;
    THostResolver& operator=(const THostResolver&) = delete;

    // How many names, from the first, have their results.
    std::size_t Done() const { return FDone.load(std::memory_order_acquire); }
    // The result of a name below Done().
    const TResult& Result(std::size_t index) const { return FResults[index]; }

private:
    std::vector<std::string> FNames;
    std::vector<TResult> FResults;
    std::atomic<std::size_t> FDone{0};
    std::jthread FThread;
};
