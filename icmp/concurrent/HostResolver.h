// SPDX-License-Identifier: MIT
#pragma once
// The addresses of a concurrent cycle's host names, looked up ahead of the
// sends on one thread of their own, in list order, while the cycle's
// exchanges go on: a slow name delays only the hosts from it on, by no more
// than its own look-up takes. A name without an IPv4 address but with an
// IPv6 one goes to IPv6, as in the sequential cycle (IPv6NameTarget).
// Address texts need no look-up and never reach this thread.
//
// The system's look-up cannot be cut short, and a resolver that never
// answers holds it for its whole time-out: the object's end never waits for
// it. The thread keeps what it works on alive by itself, starts no other
// look-up, and ends when the one in progress returns.
#include "icmp/IdIcmpV6Echo.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace icmp::concurrent {

// Whether a host text needs a look-up, which may take long: an address text
// and localhost do not.
bool HostNeedsLookup(const std::string& host);

// A look-up's error as an object of the calling thread's own. The look-up's
// thread, which may outlive the cycle, holds the original and may be the one
// to free it while the cycle still reads its message.
std::exception_ptr OwnCopyOfLookupError(const std::exception_ptr& error);

class THostResolver {
public:
    struct TResult {
        std::string Address;                 // an IPv4 address
        std::optional<TIdIPv6Target> Target;  // or, by the family choice, an IPv6 one
        std::exception_ptr Error;  // the look-up's exception, raised where the send would be
    };

    // Starts looking the names up, first to last; done is called on the
    // look-up thread after each result, until the object ends.
    THostResolver(std::vector<std::string> names, std::function<void()> done);
    // Starts no other look-up and calls done no more; returns at once.
    ~THostResolver();
    THostResolver(const THostResolver&) = delete;
    THostResolver& operator=(const THostResolver&) = delete;

    // How many names, from the first, have their results.
    std::size_t Done() const;
    // The result of a name below Done().
    const TResult& Result(std::size_t index) const;

private:
    struct TShared;
    std::shared_ptr<TShared> FShared;
};

}  // namespace icmp::concurrent
