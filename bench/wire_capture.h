// SPDX-License-Identifier: MIT
#pragma once
// What the wire did: every ICMPv4 echo request and reply leaving a device of
// the benchmark's namespace (its loopback), stamped by the kernel as the
// device takes it, read into memory by a thread of its own. A benchmark
// compares what a program reports with the round trips of that program's
// own requests here: a responder that answers late (the machine did not run
// it in time) then counts on the wire too, not against the program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// One echo stream: requests to one destination with one identifier.
struct TStreamKey {
    std::uint32_t Destination = 0;  // network order
    std::uint16_t Identifier = 0;
    auto operator<=>(const TStreamKey&) const = default;
};

class TWireCapture {
public:
    // Starts reading at once; Ok() says whether the capture could be opened.
    explicit TWireCapture(const char* device = "lo") {
        FSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        FWake = eventfd(0, EFD_CLOEXEC);
        if (FSocket < 0 || FWake < 0) {
            std::perror("capture socket");
            return;
        }
        const int big = 1 << 24, on = 1;
        setsockopt(FSocket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        setsockopt(FSocket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = static_cast<int>(if_nametoindex(device));
        if (bind(FSocket, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
            std::perror("capture bind");
            return;
        }
        FReader = std::thread([this] { Read(); });
    }

    TWireCapture(const TWireCapture&) = delete;
    TWireCapture& operator=(const TWireCapture&) = delete;

    ~TWireCapture() {
        Halt();
        if (FSocket >= 0) close(FSocket);
        if (FWake >= 0) close(FWake);
    }

    bool Ok() const { return FReader.joinable() || FHalted; }

    // Stops reading and gives each stream's round trips in microseconds, in
    // the order its requests went out; a request without a reply within
    // limitUs has none.
    std::map<TStreamKey, std::vector<std::optional<std::int64_t>>> Streams(std::int64_t limitUs) {
        Halt();
        std::map<TStreamKey, std::vector<std::optional<std::int64_t>>> result;
        for (const auto& [key, requests] : FStreams) {
            auto& trips = result[key];
            for (const TRequest& r : requests) {
                std::optional<std::int64_t> trip;
                if (r.ReplyNs != 0 && (r.ReplyNs - r.SentNs) / 1000 <= limitUs) trip = (r.ReplyNs - r.SentNs) / 1000;
                trips.push_back(trip);
            }
        }
        return result;
    }

private:
    struct TRequest {
        std::uint16_t Sequence = 0;
        std::int64_t SentNs = 0;
        std::int64_t ReplyNs = 0;
    };

    void Halt() {
        if (!FReader.joinable()) return;
        const std::uint64_t one = 1;
        if (write(FWake, &one, sizeof one) != sizeof one) std::perror("capture stop");
        FReader.join();
        FHalted = true;
    }

    void Read() {
        std::uint8_t frame[2048];
        alignas(cmsghdr) char control[256];
        for (;;) {
            pollfd ready[2]{{FSocket, POLLIN, 0}, {FWake, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
            // What is queued is taken before a stop is obeyed: the last
            // replies are in it.
            for (;;) {
                sockaddr_ll from{};
                iovec part{frame, sizeof frame};
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = recvmsg(FSocket, &message, MSG_DONTWAIT);
                if (got < 0) break;
                // Loopback shows each packet leaving and coming in again:
                // leaving is the moment that counts, and it counts once.
                if (from.sll_pkttype != PACKET_OUTGOING) continue;
                std::int64_t stamp = 0;
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                        timespec t{};
                        std::memcpy(&t, CMSG_DATA(c), sizeof t);
                        stamp = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
                    }
                }
                Take(std::span<const std::uint8_t>(frame, static_cast<std::size_t>(got)), stamp);
            }
            if (ready[1].revents & POLLIN) return;
        }
    }

    void Take(std::span<const std::uint8_t> frame, std::int64_t stamp) {
        if (frame.size() < 14 + 20 || frame[12] != 0x08 || frame[13] != 0x00) return;
        const std::uint8_t* ip = frame.data() + 14;
        const std::size_t header = (ip[0] & 0x0Fu) * 4u;
        if (ip[9] != IPPROTO_ICMP || frame.size() < 14 + header + 8) return;
        const std::uint8_t* icmp = ip + header;
        const auto identifier = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        const auto sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        std::uint32_t source = 0, destination = 0;
        std::memcpy(&source, ip + 12, 4);
        std::memcpy(&destination, ip + 16, 4);
        if (icmp[0] == 8) {
            FStreams[{destination, identifier}].push_back({sequence, stamp, 0});
        } else if (icmp[0] == 0) {
            // The reply answers the newest request of its stream with its
            // sequence number that has none yet.
            auto found = FStreams.find({source, identifier});
            if (found == FStreams.end()) return;
            for (auto r = found->second.rbegin(); r != found->second.rend(); ++r) {
                if (r->Sequence == sequence) {
                    if (r->ReplyNs == 0) r->ReplyNs = stamp;
                    break;
                }
            }
        }
    }

    int FSocket = -1;
    int FWake = -1;
    bool FHalted = false;
    std::thread FReader;
    std::map<TStreamKey, std::vector<TRequest>> FStreams;
};

}  // namespace bench
