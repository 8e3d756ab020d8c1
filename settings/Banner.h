// SPDX-License-Identifier: MIT
#pragma once
// The settings banner: the lines the start and a reload log after their
// reading, and that -check shows. One function writes them for all three.
#include "settings/NameValueList.h"
#include "settings/Shard.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settings {

struct TBanner {
    std::uint32_t IntervalMs = 0;
    bool LogDetail = false;
    bool LogEchoes = false;
    std::int32_t PingRetryTimes = 0;
    std::int32_t PingTimeout = 0;
    const TNameValueList* MessageTo = nullptr;  // none: 0 recipients
    const TNameValueList* Hosts = nullptr;      // the hosts pinged; none: 0
    std::optional<TShard> Shard;
    std::size_t ShardListCount = 0;  // the hosts of the whole list
    // Where the system's limit on receive queues keeps Parallel from being
    // reached: the line that says so.
    std::optional<std::string> InFlightCut;
    bool ContinueOnHostError = false;
    std::vector<std::string> Maintenance;  // "key value", one per entry kept
    // The log's form: each list's entries under its count (with LogDetail),
    // the shard and the maintenance entries. -check shows those its own way.
    bool LogForm = true;
};

std::vector<std::string> BannerLines(const TBanner& banner);

}  // namespace settings
