// SPDX-License-Identifier: MIT
#pragma once
// The IPv6 path beside the echo client: one echo exchange over a raw ICMPv6
// socket for a host that has only an IPv6 address. It is the client's own
// exchange carried by another family: the client builds the request (its
// identifier and sequence numbering, its tick count), its OnReply judges the
// record, LastReply keeps it; only the socket, the message type and the
// decoding (IdIcmpV6Message.h) are IPv6's. The socket is made for the
// exchange and closed at its end, also when the exchange raises.
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpClient.h"
#include "platform/IcmpV6Socket.h"

#include <cstdint>
#include <optional>
#include <string>

// Where an IPv6 exchange goes: the peer, and the zone as written in the host
// text (shown with a link-local source).
struct TIdIPv6Target {
    platform::TIcmpV6Peer Peer;
    std::string Zone;
};

// The family choice, in its two parts. The target of a host text that is an
// IPv6 address (its zone's interface looked up); nothing for any other text.
std::optional<TIdIPv6Target> IPv6AddressTarget(const std::string& host);
// The target of an address already read (its zone's interface looked up now).
TIdIPv6Target IPv6TargetOf(TIdIPv6Address address);
// For a host name whose IPv4 lookup failed with ipv4Error: true, with the
// name's first IPv6 address in peer, when that failure is the lookup's own
// (11001 to 11004) and the IPv6 lookup finds an address; false when the
// IPv4 failure stands.
bool IPv6NameTarget(const std::string& host, std::int32_t ipv4Error, platform::TIcmpV6Peer& peer);

// One exchange with client.Host by its family: an IPv6 address text goes
// over ICMPv6; everything else takes the client's own Ping as it always has,
// and only a host name for which that finds no IPv4 address (the lookup
// fails, 11001 to 11004) and the IPv6 lookup finds one goes over ICMPv6,
// with the request already built. Otherwise the IPv4 failure stands.
void PingHost(TIdIcmpClient& client);

// One exchange with an IPv6 address over ICMPv6; zone: as written in the
// host text, shown with a link-local source. requestBuilt: the client's
// request for this exchange is built already. The round trip is the
// system's receive stamp against the client's send clock where both exist
// (TIdIcmpClient::RoundTripUs), as for IPv4. Raises as the IPv4 exchange
// does, with the Windows Sockets numbers of the failed call.
void PingIPv6(TIdIcmpClient& client, const platform::TIcmpV6Peer& peer, const std::string& zone,
              bool requestBuilt);
