// SPDX-License-Identifier: MIT
#include "icmp/concurrent/HostResolver.h"

#include "icmp/IdException.h"
#include "icmp/IdIPv6Address.h"
#include "icmp/IdStack.h"
#include "platform/SameText.h"

#include <mutex>
#include <thread>

namespace icmp::concurrent {

// Looks up a list of names on one detached thread and publishes the results through state that the
// thread and the THostResolver own together. For each name the thread fills its slot, raises Done,
// then calls OnDone. A reader checks Done() first and reads only the slots below it. The
// destructor joins nothing, so whichever owner lets go last frees the state.
struct THostResolver::TShared {
    std::vector<std::string> Names;
    std::vector<TResult> Results;
    std::atomic<std::size_t> Done{0};
    std::atomic<bool> Abandoned{false};
    // Held while done runs, so that the object's end waits for a call in
    // progress (short), never for a look-up (long).
    std::mutex DoneLock;
    std::function<void()> OnDone;
};

bool HostNeedsLookup(const std::string& host) {
    return !SameText(host, "localhost") && !GlobalStack->IsIPAddress(host) && !ParseIPv6Address(host);
}

std::exception_ptr OwnCopyOfLookupError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EIdSocketError& e) {
        return std::make_exception_ptr(EIdSocketError(e));
    } catch (...) {
        return std::current_exception();
    }
}

THostResolver::THostResolver(std::vector<std::string> names, std::function<void()> done)
    : FShared(std::make_shared<TShared>()) {
    FShared->Names = std::move(names);
    // Sized before the thread starts and never resized after, so a reference returned by Result()
    // stays valid while later slots are filled.
    FShared->Results.resize(FShared->Names.size());
    FShared->OnDone = std::move(done);
    std::thread([shared = FShared] {
        for (std::size_t i = 0; i < shared->Names.size() && !shared->Abandoned.load(); ++i) {
            TResult& result = shared->Results[i];
            try {
                // Not through GlobalStack: this thread may still be looking
                // up when the process ends and frees the stack.
                result.Address = ResolveHostApart(shared->Names[i]);
            } catch (const EIdSocketError& e) {
                platform::TIcmpV6Peer peer;
                if (IPv6NameTarget(shared->Names[i], e.ErrorCode, peer)) {
                    result.Target = TIdIPv6Target{peer, {}};
                } else {
                    result.Error = std::current_exception();
                }
            } catch (...) {
                result.Error = std::current_exception();
            }
            // The release pairs with the acquire in Done(): whoever reads 3 sees slots 0 to 2
            // completely written. A failed look-up counts as well.
            shared->Done.store(i + 1, std::memory_order_release);
            const std::lock_guard lock(shared->DoneLock);
            if (shared->OnDone) shared->OnDone();
        }
    }).detach();
}

THostResolver::~THostResolver() {
    FShared->Abandoned.store(true);
    // The thread tests OnDone under this same lock, so once it is cleared no call can begin.
    // Destroying the object from inside done would lock the mutex twice on one thread.
    const std::lock_guard lock(FShared->DoneLock);
    FShared->OnDone = nullptr;
}

std::size_t THostResolver::Done() const { return FShared->Done.load(std::memory_order_acquire); }

const THostResolver::TResult& THostResolver::Result(std::size_t index) const { return FShared->Results[index]; }

}  // namespace icmp::concurrent
