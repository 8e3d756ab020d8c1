// SPDX-License-Identifier: MIT
#include "activitylog/ActivityLog.h"

#include "platform/ConsoleMode.h"
#include "platform/Exception.h"

#include <clocale>
#include <cstdio>
#include <string>

namespace activitylog {

namespace {

// The longest full path the log uses; a longer one is cut.
constexpr std::size_t kMaxPathLength = 259;

std::string DayFileName(std::string_view date) { return "Korvane" + std::string(date) + ".LOG"; }

std::string PathOf(std::string_view dir, std::string_view fileName) {
    return (std::string(dir) + std::string(fileName)).substr(0, kMaxPathLength);
}

// In console mode a person is watching the service work.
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

}  // namespace

std::string DayLogPath(std::string_view dir, const platform::TLocalDateTime& day) {
    return PathOf(dir, DayFileName(platform::FormatYyyymmdd(day)));
}

void TActivityLog::Configure(bool noLog, std::string_view dir, std::int32_t keepDays) {
    std::lock_guard lock(FMutex);
    if (noLog != FNoLog || (!noLog && dir != FDir)) {
        FMoved = FFile.IsOpen();
        FDate.clear();
        FFileName.clear();
    }
    FNoLog = noLog;
    if (!noLog) FDir = dir;
    FKeepDays = keepDays;
}

bool TActivityLog::NoLog() const {
    std::lock_guard lock(FMutex);
    return FNoLog;
}

std::string TActivityLog::Dir() const {
    std::lock_guard lock(FMutex);
    return FDir;
}

std::int32_t TActivityLog::KeepDays() const {
    std::lock_guard lock(FMutex);
    return FKeepDays;
}

std::string TActivityLog::FileName() const {
    std::lock_guard lock(FMutex);
    return FFileName;
}

std::string TActivityLog::Date() const {
    std::lock_guard lock(FMutex);
    return FDate;
}

bool TActivityLog::IsOpen() const {
    std::lock_guard lock(FMutex);
    return FFile.IsOpen();
}

// A cycle writes its lines by the thousand within one second, and applying
// the locale's date and time forms costs far more than comparing: the stamp
// of the last second is kept. A change of LC_TIME takes effect at once.
std::string TActivityLog::StampedLine(const platform::TLocalDateTime& now, std::string_view text) {
    const char* locale = std::setlocale(LC_TIME, nullptr);
    const std::string_view localeName = locale != nullptr ? locale : "";
    if (!FStamp || FStamp->Moment != now || FStamp->Locale != localeName) {
        FStamp = TStamp{now, std::string(localeName), platform::DateTimeToStr(now)};
    }
    std::string line;
    line.reserve(FStamp->Text.size() + 1 + text.size() + 2);  // room for the line end too
    line.append(FStamp->Text).append(1, ' ').append(text);
    return line;
}

// FDate and FFileName name the open file only: when the open fails they are
// left empty, so the next Write sees a change of date and tries again.
void TActivityLog::OpenDayFile(const std::string& date) {
    FDate = date;
    FFileName = DayFileName(date);
    const std::string path = PathOf(FDir, FFileName);
    try {
        FFile.Open(path);
    } catch (EInOutError& e) {
        // The path goes with the failure, for the event log of a failed
        // start; the message itself is what the log shows.
        e.FileName = path;
        FDate.clear();
        FFileName.clear();
        throw;
    } catch (...) {
        FDate.clear();
        FFileName.clear();
        throw;
    }
}

void TActivityLog::CloseMovedFile() {
    if (!FMoved) return;
    FMoved = false;
    FFile.Close();
}

void TActivityLog::Open() {
    std::lock_guard lock(FMutex);
    CloseMovedFile();
    if (FNoLog) return;
    OpenDayFile(platform::FormatYyyymmdd(platform::LocalNow()));
}

void TActivityLog::Write(std::string_view text) {
    // One reading of the clock gives both the day's file and the stamp.
    const platform::TLocalDateTime now = platform::LocalNow();
    bool newDay = false;
    {
        std::lock_guard lock(FMutex);
        CloseMovedFile();
        std::string line = StampedLine(now, text);
        EchoToConsole(line);
        if (FNoLog) return;

        // Any change of the date switches, also back to an earlier day.
        const std::string today = platform::FormatYyyymmdd(now);
        newDay = today != FDate;
        if (newDay) {
            FFile.Close();
            OpenDayFile(today);
        }
        WriteLine(FFile, std::move(line));
    }
    // Outside the lock: the removal writes lines of its own.
    if (newDay) RemoveExpired(now);
}

void TActivityLog::WriteToOpenFile(std::string_view text) {
    std::lock_guard lock(FMutex);
    CloseMovedFile();
    std::string line = StampedLine(platform::LocalNow(), text);
    EchoToConsole(line);
    if (!FNoLog) WriteLine(FFile, std::move(line));
}

void TActivityLog::Close() {
    std::lock_guard lock(FMutex);
    CloseMovedFile();
    if (FNoLog) return;
    FFile.Close();
}

}  // namespace activitylog
