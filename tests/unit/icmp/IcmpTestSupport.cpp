// SPDX-License-Identifier: MIT
#include "IcmpTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace icmptest {

// Builds the surroundings the ICMP tests need: two network namespaces joined by a veth pair, a
// thread that runs code inside one of them, and raw sockets that send hand-built messages.
// TTestNetwork sets up the namespaces with the ip tool and publishes their names, which a caller
// hands to RunInNamespace so that sockets opened by its function belong to that side. IcmpMessage
// makes the bytes that SendRawIcmp and SendRawIcmpFrom send. Failed setup commands and sends
// surface as std::runtime_error, while removal ignores failures.
bool IsRoot() { return geteuid() == 0; }

void SetWsaLastError(int error) {
    auto library = platform::LoadDynamicLibrary("wsock32.dll");
    auto set = reinterpret_cast<ws::TWsaSetLastErrorProc>(
        platform::GetDynamicProcAddress(library, "WSASetLastError"));
    if (set == nullptr) throw std::runtime_error("WSASetLastError missing");
    set(error);
    platform::FreeDynamicLibrary(library);
}

void RunInNamespace(const std::string& ns, const std::function<void()>& fn) {
    // An exception that leaves a thread's function ends the process, so it is parked here and
    // thrown again on the caller's thread. The join comes before the read, so the worker's write
    // is visible and its references to the caller's locals stay valid.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("cannot open namespace " + ns);
            // A network namespace belongs to the thread that enters it.
            const int entered = setns(fd, CLONE_NEWNET);
            // Once setns has returned, the thread's membership no longer depends on the
            // descriptor, so it is closed on both outcomes before the check can throw.
            close(fd);
            if (entered != 0) throw std::runtime_error("cannot enter namespace " + ns);
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

namespace {

void Run(const std::string& command) {
    // A status of -1, when no shell could be started, counts as a failure too. The output is
    // dropped, so the command in the exception is what is left to diagnose with.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

}  // namespace

TTestNetwork::TTestNetwork() {
    static int serial = 0;
    // The process id keeps parallel test processes apart and the serial keeps networks within one
    // process apart: process 4321 gets kvc-4321-0 first, then kvc-4321-1.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(serial++);
    ClientNs = "kvc-" + tag;
    PeerNs = "kvp-" + tag;
    try {
        Run("ip netns add " + ClientNs);
        Run("ip netns add " + PeerNs);
        // The peer end is created directly inside PeerNs. Interface names are local to a
        // namespace, so kvc and kvp can stay fixed for every network.
        Run("ip -n " + ClientNs + " link add kvc type veth peer name kvp netns " + PeerNs);
        Run("ip -n " + ClientNs + " addr add " + ClientAddress + "/24 dev kvc");
        Run("ip -n " + PeerNs + " addr add " + PeerAddress + "/24 dev kvp");
        for (const std::string& ns : {ClientNs, PeerNs}) {
            // Loopback starts down in a new namespace, and packets a side sends to its own address
            // travel over it.
            Run("ip -n " + ns + " link set lo up");
            Run("ip -n " + ns + " link set " + (ns == ClientNs ? "kvc" : "kvp") + " up");
        }
        // The quoted sh makes the redirection happen inside the peer's namespace, where this
        // setting is kept separately. The peer stays reachable but silent.
        Run("ip netns exec " + PeerNs + " sh -c 'echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all'");
        Run("ip -n " + ClientNs + " route add unreachable 10.213.9.0/24");
        Run("ip -n " + ClientNs + " route add blackhole 10.213.10.0/24");
        Run("ip -n " + ClientNs + " route add prohibit 10.213.11.0/24");
    } catch (...) {
        // A constructor that throws gets no destructor call, so whatever was already made is
        // removed here.
        Remove();
        throw;
    }
}

TTestNetwork::~TTestNetwork() { Remove(); }

void TTestNetwork::Remove() {
    // Deleting a namespace also removes its end of the veth pair.
    for (const std::string& ns : {ClientNs, PeerNs}) {
        // The status is ignored because after a partial setup a namespace may not exist, and the
        // destructor must not throw.
        [[maybe_unused]] const int status = std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    }
}

std::vector<std::uint8_t> IcmpMessage(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                      std::size_t length) {
    // The length must be at least 8, since the header bytes up to index 7 are written unchecked.
    // The code byte and the payload stay zero.
    std::vector<std::uint8_t> message(length, 0);
    message[0] = type;
    message[4] = static_cast<std::uint8_t>(identifier);
    message[5] = static_cast<std::uint8_t>(identifier >> 8);
    message[6] = static_cast<std::uint8_t>(sequence);
    message[7] = static_cast<std::uint8_t>(sequence >> 8);
    // The checksum bytes are still zero here, as the sum requires. Words are read and stored low
    // byte first: type 8 with identifier 1 and sequence 1 sums to 0x000A, whose complement 0xFFF5
    // is stored as F5 FF.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += message[i] | (message[i + 1] << 8);
    if (length % 2 == 1) sum += message[length - 1];
    // One fold can carry again: 0x1FFFF becomes 0x10000, and the second fold brings the low 16
    // bits to 1. The cast drops the rest.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    const auto checksum = static_cast<std::uint16_t>(~sum);
    message[2] = static_cast<std::uint8_t>(checksum);
    message[3] = static_cast<std::uint8_t>(checksum >> 8);
    return message;
}

void SendRawIcmp(const std::string& address, const std::vector<std::uint8_t>& message) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) throw std::runtime_error("raw socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const ssize_t sent =
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    if (sent != static_cast<ssize_t>(message.size())) throw std::runtime_error("raw send");
}

void SendRawIcmpFrom(const std::string& source, const std::string& address, const std::vector<std::uint8_t>& message) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0) throw std::runtime_error("raw socket");
    std::vector<std::uint8_t> datagram(20, 0);
    datagram[0] = 0x45;
    // The total length goes high byte first: a 52-byte message gives 72, stored as 00 48.
    const auto length = static_cast<std::uint16_t>(20 + message.size());
    datagram[2] = static_cast<std::uint8_t>(length >> 8);
    datagram[3] = static_cast<std::uint8_t>(length);
    datagram[8] = 64;
    datagram[9] = IPPROTO_ICMP;
    inet_pton(AF_INET, source.c_str(), &datagram[12]);
    inet_pton(AF_INET, address.c_str(), &datagram[16]);
    datagram.insert(datagram.end(), message.begin(), message.end());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // IPPROTO_RAW implies IP_HDRINCL; the system fills in the header checksum.
    const ssize_t sent =
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    if (sent != static_cast<ssize_t>(datagram.size())) throw std::runtime_error("raw send");
}

}  // namespace icmptest
