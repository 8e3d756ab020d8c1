// SPDX-License-Identifier: MIT
#pragma once
// Test support for the echo subsystem: root checks, test hosts in network
// namespaces made (and always removed) by the test, a plain raw socket that
// plays other processes' traffic, and the socket library's own last error.
#include "platform/DynamicLibrary.h"
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace icmptest {

bool IsRoot();

// Sets the calling thread's Windows Sockets last error through the library.
void SetWsaLastError(int error);

// Runs fn on a thread of its own that has entered the named network
// namespace; exceptions come back to the caller.
void RunInNamespace(const std::string& ns, const std::function<void()>& fn);

// Two namespaces joined by a veth pair on a private test subnet:
// the client side at ClientAddress, a peer at PeerAddress that ignores echo
// requests, nothing at AbsentAddress, and an unreachable route to
// UnreachableAddress (and a blackhole and a prohibit route). Removed again by the destructor.
class TTestNetwork {
public:
    TTestNetwork();
    ~TTestNetwork();
    TTestNetwork(const TTestNetwork&) = delete;
    TTestNetwork& operator=(const TTestNetwork&) = delete;

    std::string ClientNs;
    std::string PeerNs;
    static constexpr const char* ClientAddress = "10.213.7.1";
    static constexpr const char* PeerAddress = "10.213.7.2";
    static constexpr const char* AbsentAddress = "10.213.7.3";
    static constexpr const char* UnreachableAddress = "10.213.9.5";
    static constexpr const char* BlackholeAddress = "10.213.10.5";
    static constexpr const char* ProhibitedAddress = "10.213.11.5";

private:
    void Remove();
};

// An ICMP message with the given header fields (identifier and sequence
// least significant byte first, as the echo client writes them).
std::vector<std::uint8_t> IcmpMessage(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                      std::size_t length = 52);

// Sends an ICMP message from a raw socket of the test's own.
void SendRawIcmp(const std::string& address, const std::vector<std::uint8_t>& message);
// The same with the IP header written here, from source (a reply another
// host would send, delivered locally).
void SendRawIcmpFrom(const std::string& source, const std::string& address, const std::vector<std::uint8_t>& message);

}  // namespace icmptest
