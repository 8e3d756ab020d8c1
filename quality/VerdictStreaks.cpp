// SPDX-License-Identifier: MIT
#include "quality/VerdictStreaks.h"

#include <algorithm>

namespace quality {

// Clamped before the cast, since a negative count would turn into a huge unsigned threshold.
TVerdictStreaks::TVerdictStreaks(std::int32_t downAfter, std::int32_t upAfter)
    : FDownAfter(static_cast<std::uint32_t>(std::max(downAfter, 1))),
      FUpAfter(static_cast<std::uint32_t>(std::max(upAfter, 1))) {}

TVerdictStreaks TVerdictStreaks::WithCounts(std::int32_t downAfter, std::int32_t upAfter) const {
    // The standing is carried over as it is; new counts first act at the next Observe.
    TVerdictStreaks copy = *this;
    copy.FDownAfter = static_cast<std::uint32_t>(std::max(downAfter, 1));
    copy.FUpAfter = static_cast<std::uint32_t>(std::max(upAfter, 1));
    return copy;
}

TLinkStanding TVerdictStreaks::Observe(TLinkVerdict verdict) {
    if (verdict == TLinkVerdict::Silent) {
        ++FSilent;
        FAnswered = FDegraded = FHealthy = 0;
        if (FSilent >= FDownAfter) FStanding = {.Down = true, .Degraded = false};
        return FStanding;
    }
    FSilent = 0;
    ++FAnswered;
    if (verdict == TLinkVerdict::Degraded) {
        ++FDegraded;
        FHealthy = 0;
    } else {
        ++FHealthy;
        FDegraded = 0;
    }
    if (FStanding.Down) {
        if (FAnswered < FUpAfter) return FStanding;
        FStanding.Down = false;
        // A host can come back straight into degraded: with DownAfter 2 and UpAfter 3, three
        // degraded cycles after an outage clear Down and set Degraded in one call.
        FStanding.Degraded = FDegraded >= FDownAfter;
        return FStanding;
    }
    if (!FStanding.Degraded && FDegraded >= FDownAfter) FStanding.Degraded = true;
    if (FStanding.Degraded && FHealthy >= FUpAfter) FStanding.Degraded = false;
    return FStanding;
}

}  // namespace quality
