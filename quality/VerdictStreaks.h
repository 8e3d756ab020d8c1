// SPDX-License-Identifier: MIT
#pragma once
// What the alerts take a host to be, from the verdicts of its cycles in a
// row: it counts as down only after DownAfter silent cycles in a row, and
// as up again only after UpAfter answered cycles in a row; degraded the
// same way, after DownAfter degraded cycles, back after UpAfter healthy
// ones. A host that goes down stops being degraded: it alerts as silent.
// With both counts at 1 each cycle's verdict counts at once.
#include <cstdint>

namespace quality {

enum class TLinkVerdict : std::uint8_t { Healthy, Degraded, Silent };

struct TLinkStanding {
    bool Down = false;
    bool Degraded = false;

    bool operator==(const TLinkStanding&) const = default;
};

class TVerdictStreaks {
public:
    // Counts below 1 are taken as 1.
    TVerdictStreaks(std::int32_t downAfter, std::int32_t upAfter);

    // The verdict of the host's next cycle; the standing it gives.
    TLinkStanding Observe(TLinkVerdict verdict);
    TLinkStanding Standing() const { return FStanding; }
    // New counts (a reload), the cycles already counted kept.
    TVerdictStreaks WithCounts(std::int32_t downAfter, std::int32_t upAfter) const;

private:
    std::uint32_t FDownAfter;
    std::uint32_t FUpAfter;
    std::uint32_t FSilent = 0;    // silent cycles in a row
    std::uint32_t FAnswered = 0;  // answered cycles in a row
    std::uint32_t FDegraded = 0;  // degraded cycles in a row
    std::uint32_t FHealthy = 0;   // healthy cycles in a row
    TLinkStanding FStanding;
};

}  // namespace quality
