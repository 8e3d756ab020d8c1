// SPDX-License-Identifier: MIT
// The activity log: one text file per local day in FLogDir, each line a time
// stamp, one blank and the text, ending with CR LF. Every line is in the file
// when WriteLog returns. A change of the date moves the log to that day's
// file, continuing it when it exists; after a failed move each later line
// tries the day's file again, so the log comes back once the cause is gone.
#include "platform/ConsoleMode.h"
#include "platform/Exception.h"
#include "platform/LocalTime.h"
#include "icmp/concurrent/InFlightRoom.h"
#include "settings/Banner.h"
#include "service/Unit1.h"

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// The longest full path the log uses; a longer one is cut.
constexpr std::size_t kMaxPathLength = 259;

// The stamp of a moment, then a blank and the text. A cycle writes its lines
// by the thousand within one second, and applying the locale's date and time
// forms costs far more than comparing: the stamp of the last second is kept.
// A change of LC_TIME takes effect at once.
std::string StampedLine(TKorvane& log, const platform::TLocalDateTime& now, std::string_view text) {
    const char* locale = std::setlocale(LC_TIME, nullptr);
    const std::string_view localeName = locale != nullptr ? locale : "";
    std::lock_guard lock(log.FLogStampMutex);
    auto& last = log.FLogStamp;
    if (!last || last->Moment != now || last->Locale != localeName) {
        last = TKorvane::TLogStamp{now, std::string(localeName), platform::DateTimeToStr(now)};
    }
    std::string line;
    line.reserve(last->Text.size() + 1 + text.size() + 2);  // room for the line end too
    line.append(last->Text).append(1, ' ').append(text);
    return line;
}

// In console mode a person is watching the service work: every line goes to
// stdout as well, also with logging switched off.
void EchoToConsole(std::string_view line) {
    if (!platform::IsConsoleMode()) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void WriteLine(TLogFile& file, std::string line) {
    line += "\r\n";
    file.Write(line);
}

// Opens the file of the given date. FLogDate and FLogFileName name the open
// file only: when the open fails they are left empty, so the next WriteLog
// sees a change of date and tries again.
void OpenDayFile(TKorvane& log, const std::string& date) {
    log.FLogDate = date;
    log.FLogFileName = "Korvane" + date + ".LOG";
    const std::string path = (log.FLogDir + log.FLogFileName).substr(0, kMaxPathLength);
    try {
        log.FLogFile.Open(path);
    } catch (EInOutError& e) {
        // The path goes with the failure, for the event log of a failed
        // start; the message itself is what the log shows.
        e.FileName = path;
        log.FLogDate.clear();
        log.FLogFileName.clear();
        throw;
    } catch (...) {
        log.FLogDate.clear();
        log.FLogFileName.clear();
        throw;
    }
}

std::size_t CountOf(const std::unique_ptr<TNameValueList>& list) {
    return list ? list->Count() : 0;
}

}  // namespace

void TKorvane::OpenLog() {
    if (FNoLog) return;
    OpenDayFile(*this, platform::FormatYyyymmdd(platform::LocalNow()));
}

void TKorvane::LogSettings() {
    // The banner goes to the file opened at start, whatever the date is by
    // now; only WriteLog moves to another day's file.
    auto bannerLine = [this](std::string_view text) {
        std::string line = StampedLine(*this, platform::LocalNow(), text);
        EchoToConsole(line);
        if (!FNoLog) WriteLine(FLogFile, std::move(line));
    };
    TBanner banner;
    banner.IntervalMs = Timer1->Interval();
    banner.LogDetail = FLogDetail;
    banner.LogEchoes = FLogEchoes;
    banner.PingRetryTimes = FPingRetryTimes;
    banner.PingTimeout = FPingTimeout;
    banner.MessageTo = FMessageTo.get();
    banner.Hosts = FHosts.get();
    banner.Shard = FShard;
    banner.ShardListCount = FShardListCount;
    banner.InFlightCut = InFlightCutText(FParallel, CountOf(FHosts));
    banner.ContinueOnHostError = FContinueOnHostError;
    for (const THostMaintenance::TEntry& entry : FMaintenance.Entries()) {
        banner.Maintenance.push_back(entry.Key + " " + entry.Value);
    }
    for (const std::string& line : BannerLines(banner)) bannerLine(line);
}

void TKorvane::WriteLog(std::string_view text) {
    // One reading of the clock gives both the day's file and the stamp.
    const platform::TLocalDateTime now = platform::LocalNow();
    std::string line = StampedLine(*this, now, text);
    EchoToConsole(line);
    if (FNoLog) return;

    // Any change of the date switches, also back to an earlier day.
    const std::string today = platform::FormatYyyymmdd(now);
    const bool newDay = today != FLogDate;
    if (newDay) {
        FLogFile.Close();
        OpenDayFile(*this, today);
    }
    WriteLine(FLogFile, std::move(line));
    if (newDay) RemoveExpiredLogs(now);
}

void TKorvane::CloseLog() {
    if (FNoLog) return;
    FLogFile.Close();
}
