// SPDX-License-Identifier: MIT
#include "settings/Banner.h"

namespace settings {

namespace {

// A null list counts as zero, so the count lines below are written even when a list is absent.
std::size_t CountOf(const TNameValueList* list) { return list ? list->Count() : 0; }

}  // namespace

std::vector<std::string> BannerLines(const TBanner& b) {
    std::vector<std::string> lines;
    // Names are listed only when LogForm and LogDetail are both set; the count line pushed before
    // each call appears either way.
    const auto entries = [&](const TNameValueList* list) {
        if (!b.LogForm || !b.LogDetail || !list) return;
        for (const auto& entry : *list) lines.push_back(entry.name + " " + entry.value);
    };
    lines.push_back("Interval(msec) = " + std::to_string(b.IntervalMs));
    // LogEchoes is tested first and so hides LogDetail's value here, while the listing of entries
    // still goes by LogDetail alone.
    lines.push_back(b.LogEchoes ? "LogDetail      = Echoes" : b.LogDetail ? "LogDetail      = True" : "LogDetail      = False");
    lines.push_back("PingRetryTimes:" + std::to_string(b.PingRetryTimes));
    lines.push_back("PingTimeout(msec):" + std::to_string(b.PingTimeout));
    lines.push_back("MessageTo:" + std::to_string(CountOf(b.MessageTo)));
    entries(b.MessageTo);
    // With shard 2/3, 4 entries in Hosts and a ShardListCount of 12, this gives "Shard:2/3 (4 of
    // 12 hosts)".
    if (b.LogForm && b.Shard) {
        lines.push_back("Shard:" + ShardText(*b.Shard) + " (" + std::to_string(CountOf(b.Hosts)) + " of " +
                        std::to_string(b.ShardListCount) + " hosts)");
    }
    if (b.InFlightCut) lines.push_back(*b.InFlightCut);
    lines.push_back("Ping Hosts:" + std::to_string(CountOf(b.Hosts)));
    entries(b.Hosts);
    if (b.ContinueOnHostError) lines.push_back("OnHostError:Continue");
    // Unlike the host entries, these lines do not depend on LogDetail.
    if (b.LogForm) {
        for (const std::string& entry : b.Maintenance) lines.push_back("Maintenance " + entry);
    }
    return lines;
}

}  // namespace settings
