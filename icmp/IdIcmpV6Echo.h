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

#include <string>

// One exchange with client.Host by its family: an IPv6 address text goes
// over ICMPv6; everything else takes the client's own Ping as it always has,
// and only a host name for which that finds no IPv4 address (the lookup
// fails, 11001 to 11004) and the IPv6 lookup finds one goes over ICMPv6,
// with the request already built. Otherwise the IPv4 failure stands.
void PingHost(TIdIcmpClient& client);

// One exchange with an IPv6 address over ICMPv6; zone: as written in the
// host text, shown with a link-local source. requestBuilt: the client's
// request for this exchange is built already. Raises as the IPv4 exchange
// does, with the Windows Sockets numbers of the failed call.
void PingIPv6(TIdIcmpClient& client, const platform::TIcmpV6Peer& peer, const std::string& zone,
              bool requestBuilt);
