/*
 * Looks names up in order on one thread and publishes them through a growing count, which a failed
 * look-up advances too, its exception kept in the name's slot.
 */
#include "service/HostResolver.h"

#include "icmp/IdException.h"
#include "icmp/IdStack.h"

THostResolver::THostResolver(std::vector<std::string> names)
    : FNames(std::move(names)), FResults(FNames.size()) {
    FThread = std::jthread([this](std::stop_token stop) {
        for (std::size_t i = 0; i < FNames.size() && !stop.stop_requested(); ++i) {
            try {
                FResults[i].Address = GlobalStack->ResolveHost(FNames[i]);
            } catch (const EIdSocketError& e) {
                platform::TIcmpV6Peer peer;
                if (IPv6NameTarget(FNames[i], e.ErrorCode, peer)) {
                    FResults[i].Target = TIdIPv6Target{peer, {}};
                } else {
                    FResults[i].Error = std::current_exception();
                }
            } catch (...) {
                FResults[i].Error = std::current_exception();
            }
            // Stored after the slot is written; the release pairs with the acquire in Done().
            FDone.store(i + 1, std::memory_order_release);
        }
    });
}

THostResolver::~THostResolver() {
    // FThread, declared last, is destroyed first and joins before the vectors its loop uses go.
    FThread.request_stop();
}
