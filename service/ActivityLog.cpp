// SPDX-License-Identifier: MIT
// The service's side of the activity log (activitylog/ActivityLog.h): its
// settings as the banner, and the line every part of the service writes.
#include "icmp/concurrent/InFlightRoom.h"
#include "settings/Banner.h"
#include "service/Unit1.h"

#include <string>

namespace service {

namespace {

std::size_t CountOf(const std::unique_ptr<settings::TNameValueList>& list) {
    return list ? list->Count() : 0;
}

}  // namespace

void TKorvane::LogSettings() {
    // The banner goes to the file opened at start, whatever the date is by
    // now; only WriteLog moves to another day's file.
    settings::TBanner banner;
    banner.IntervalMs = Timer1->Interval();
    banner.LogDetail = FSettings.LogDetail;
    banner.LogEchoes = FSettings.LogEchoes;
    banner.PingRetryTimes = FSettings.PingRetryTimes;
    banner.PingTimeout = FSettings.PingTimeout;
    banner.MessageTo = FMessageTo.get();
    banner.Hosts = FHosts.get();
    banner.Shard = FSettings.Shard;
    banner.ShardListCount = FHostListCount;
    banner.InFlightCut = icmp::concurrent::InFlightCutText(FSettings.Parallel, CountOf(FHosts));
    banner.ContinueOnHostError = FSettings.ContinueOnHostError;
    for (const alerts::THostMaintenance::TEntry& entry : FMaintenance.Entries()) {
        banner.Maintenance.push_back(entry.Key + " " + entry.Value);
    }
    for (const std::string& line : settings::BannerLines(banner)) FActivityLog.WriteToOpenFile(line);
}

void TKorvane::WriteLog(std::string_view text) { FActivityLog.Write(text); }

}  // namespace service
