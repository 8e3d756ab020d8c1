// SPDX-License-Identifier: MIT
#pragma once
// Programs run directly, without a shell: an argument list, extra
// environment variables on top of the process's own, an empty standard
// input, and standard output and error read line by line. A run has a time
// limit and can be ended from another thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// How a run ended. For Exited, Code is the program's exit status (on POSIX a
// program killed by signal n counts as exit status 128 + n, as shells report
// it); for NotStarted, the system's error number in Win32 numbering (2: no
// such file, 5: access denied, 193: not a program, 8: out of memory, 31:
// any other failure); for TimedOut and Ended, 0.
struct TChildOutcome {
    enum class Kind { Exited, NotStarted, TimedOut, Ended };
    Kind kind = Kind::Exited;
    std::uint32_t code = 0;
};

using TEnvironmentVariable = std::pair<std::string, std::string>;

// The path names a program from the root (POSIX: begins with '/'; Windows: a
// drive and a separator, or a UNC path).
bool IsAbsolutePath(std::string_view path);
// The path names a regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// One run of a program. Run blocks its caller; End may be called from any
// other thread, also before Run begins (Run then starts nothing).
class TChildProcess {
public:
    TChildProcess();
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Runs program with args (not counting the program itself) and
    // environment until it exits, until limit has passed (then it is killed,
    // with whatever it started, and the outcome is TimedOut), or until End
    // (killed likewise; Ended). Every line of its output, without the line
    // end, goes to onLine on the calling thread; a line longer than 1024
    // bytes is passed on in pieces of 1024.
    TChildOutcome Run(const std::string& program, std::span<const std::string> args,
                      std::span<const TEnvironmentVariable> environment, std::chrono::milliseconds limit,
                      const std::function<void(std::string_view line)>& onLine);

    void End();

private:
    struct Wake;
    std::unique_ptr<Wake> FWake;
};

}  // namespace platform
