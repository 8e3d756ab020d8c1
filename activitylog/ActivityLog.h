// SPDX-License-Identifier: MIT
#pragma once
// The activity log: one text file per local day in its directory, named
// "Korvane" + yyyymmdd + ".LOG", each line a time stamp, one blank and the
// text, ending with CR LF. Every line is in the file when Write returns. A
// change of the date moves the log to that day's file, continuing it when it
// exists; after a failed move each later line tries the day's file again, so
// the log comes back once the cause is gone. In console mode every line also
// goes to stdout, with logging off as well.
//
// The service thread and the main loop both write lines: one lock keeps a
// line, its stamp and a change of day whole against the other writer.
#include "platform/LocalTime.h"
#include "platform/LogFile.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace activitylog {

// The day's file in dir, as the log opens it: a path longer than the system
// takes is cut to its first 259 characters.
std::string DayLogPath(std::string_view dir, const platform::TLocalDateTime& day);

class TActivityLog {
public:
    // LogFilePath and LogKeepDays (0: every day log is kept). With logging
    // off the directory stays what it was. Another directory, or logging
    // switched on or off, sends the next line to the day's file where the
    // log now is; the file open until then is closed by that line, so that
    // a failing close reaches whoever writes it, after the settings are
    // taken whole.
    void Configure(bool noLog, std::string_view dir, std::int32_t keepDays);
    bool NoLog() const;
    std::string Dir() const;
    std::int32_t KeepDays() const;

    // Opens today's file; nothing with logging off. Raises EInOutError
    // (with the path as its FileName) when the file cannot be had.
    void Open();
    // One line, in the file of the moment's day.
    void Write(std::string_view text);
    // One line in the file open now, whatever the date is by now: the
    // settings written at the start stay together in the file opened for it.
    void WriteToOpenFile(std::string_view text);
    // Nothing with logging off.
    void Close();
    // LogKeepDays: removes the day logs older than that on the day today,
    // each named in the log.
    void RemoveExpired(const platform::TLocalDateTime& today);

    // The open day file's name and date; empty when none is open.
    std::string FileName() const;
    std::string Date() const;
    bool IsOpen() const;

private:
    // The stamp of the second last logged, for the locale it was made in.
    struct TStamp {
        platform::TLocalDateTime Moment;
        std::string Locale;
        std::string Text;
    };

    std::string StampedLine(const platform::TLocalDateTime& now, std::string_view text);
    void OpenDayFile(const std::string& date);
    void CloseMovedFile();

    mutable std::mutex FMutex;
    bool FNoLog = false;
    std::string FDir;
    std::int32_t FKeepDays = 0;
    TLogFile FFile;
    std::string FDate;
    std::string FFileName;
    bool FMoved = false;  // FFile belongs to the place before the last Configure
    std::optional<TStamp> FStamp;
};

}  // namespace activitylog
