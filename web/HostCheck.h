// SPDX-License-Identifier: MIT
#pragma once
// Which Host a request may name: this listener's own address (with or
// without its port), localhost, or a name a proxy in front is reached by
// (HttpHosts). A page that a browser loaded from elsewhere and that reaches
// the listener through a name pointed at loopback (DNS rebinding) names
// none of these, so it reads nothing.
#include <string>
#include <string_view>
#include <vector>

namespace web {

class THostCheck {
public:
    THostCheck() = default;
    // address: the listener's as written in HttpListen, IPv6 in brackets.
    THostCheck(std::string_view address, unsigned port, std::vector<std::string> names);
    bool Names(std::string_view host) const;

private:
    std::string FAddress;
    bool FAnyAddress = false;  // a wildcard listener: any address literal
    unsigned FPort = 0;
    std::vector<std::string> FNames;
};

// HttpHosts as written: names apart by commas or blanks.
std::vector<std::string> HostNamesSetting(std::string_view text);

}  // namespace web
