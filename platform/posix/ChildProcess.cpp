// SPDX-License-Identifier: MIT
// POSIX backend: a child started with posix_spawn (the process has several
// threads, so no fork), in a process group of its own so that a kill at the
// time limit also ends what it started; watched with a pidfd, its output pipe
// and an eventfd for End in one poll.
//
// The child holds no capability: the service's raw sockets and BPF are not
// for the programs it runs. Capabilities belong to a thread on Linux, and a
// child gets those of the thread that spawns it, so a thread of its own
// gives up every one and then spawns; the rest of the process keeps them.
#include "platform/ChildProcess.h"

#include "platform/OutputLines.h"
#include "platform/posix/FileDescriptor.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

struct TChildProcess::Wake {
    posix::TFileDescriptor fd;
    std::atomic<bool> ended{false};
};

namespace {

std::uint32_t Win32Error(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return 2;  // ERROR_FILE_NOT_FOUND
        case EACCES:
        case EPERM:
            return 5;  // ERROR_ACCESS_DENIED
        case ENOEXEC:
            return 193;  // ERROR_BAD_EXE_FORMAT
        case ENOMEM:
        case EAGAIN:
            return 8;  // ERROR_NOT_ENOUGH_MEMORY
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// The service's own environment without what only the service may use (the
// service manager's socket) and without the names given anew, then the new
// ones.
std::vector<std::string> ChildEnvironment(std::span<const TEnvironmentVariable> extra) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        bool replaced = name == "NOTIFY_SOCKET";
        for (const auto& [extraName, value] : extra) replaced = replaced || extraName == name;
        if (!replaced) result.emplace_back(*entry);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The spawn settings: default signal handling and an empty signal mask (the
// service blocks the control signals in every thread), a new process group.
class SpawnSettings {
public:
    SpawnSettings(int outputFd) {
        ::posix_spawnattr_init(&FAttr);
        ::posix_spawn_file_actions_init(&FActions);
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::posix_spawnattr_setsigmask(&FAttr, &none);
        ::posix_spawnattr_setsigdefault(&FAttr, &all);
        ::posix_spawnattr_setpgroup(&FAttr, 0);
        ::posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        ::posix_spawn_file_actions_addopen(&FActions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&FActions, outputFd, 1);
        ::posix_spawn_file_actions_adddup2(&FActions, outputFd, 2);
        // Nothing of the service (log file and its lock, sockets) reaches
        // the program.
        ::posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&FActions);
        ::posix_spawnattr_destroy(&FAttr);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawnattr_t* Attr() const { return &FAttr; }
    const posix_spawn_file_actions_t* Actions() const { return &FActions; }

private:
    posix_spawnattr_t FAttr;
    posix_spawn_file_actions_t FActions;
};

// The calling thread gives up every capability: its ambient set, its
// bounding set where it may (with CAP_SETPCAP; otherwise a program run by
// root would take that set back at its start, which the unit prevents with
// SecureBits=noroot), and its effective, permitted and inheritable sets.
// 0 or the errno of the step that failed.
int DropCapabilities() {
    // EINVAL: a kernel before ambient capabilities, so there are none.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, held) != 0) return errno;
    if ((held[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) != 0) {
        // Reading a capability past the kernel's last one fails.
        for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return errno;
        }
    }
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0) return errno;
    return 0;
}

// posix_spawn on a thread that holds no capability; 0 or an errno.
int SpawnWithoutCapabilities(pid_t& pid, const std::string& program, const SpawnSettings& settings,
                             std::vector<char*>& argv, std::vector<char*>& envp) {
    int error = 0;
    try {
        std::thread spawner([&] {
            error = DropCapabilities();
            if (error == 0) {
                error = ::posix_spawn(&pid, program.c_str(), settings.Actions(), settings.Attr(), argv.data(),
                                      envp.data());
            }
        });
        spawner.join();
    } catch (const std::system_error&) {
        return EAGAIN;  // no thread to be had
    }
    return error;
}

std::uint32_t ExitStatus(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

// Reads what the pipe holds now; false at its end.
bool ReadAvailable(int fd, TOutputLines& lines) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            lines.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

TChildProcess::TChildProcess() : FWake(std::make_unique<Wake>()) {
    FWake->fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

TChildProcess::~TChildProcess() = default;

void TChildProcess::End() {
    FWake->ended = true;
    if (FWake->fd.Valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FWake->fd.Get(), &one, sizeof one);
    }
}

TChildOutcome TChildProcess::Run(const std::string& program, std::span<const std::string> args,
                                 std::span<const TEnvironmentVariable> environment, std::chrono::milliseconds limit,
                                 const std::function<void(std::string_view line)>& onLine) {
    using Kind = TChildOutcome::Kind;
    if (FWake->ended) return {Kind::Ended, 0};

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {Kind::NotStarted, Win32Error(errno)};
    posix::TFileDescriptor output(pipeFds[0]);
    posix::TFileDescriptor input(pipeFds[1]);
    ::fcntl(output.Get(), F_SETFL, ::fcntl(output.Get(), F_GETFL) | O_NONBLOCK);

    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = ChildEnvironment(environment);
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);

    pid_t pid = -1;
    {
        const SpawnSettings settings(input.Get());
        const int error = SpawnWithoutCapabilities(pid, program, settings, argv, envp);
        if (error != 0) return {Kind::NotStarted, Win32Error(error)};
    }
    input.Reset();
    // Whatever leaves this function early (no memory for an output line)
    // leaves no program running and no zombie behind.
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        ~Reaper() {
            if (reaped) return;
            ::kill(-pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } reaper{pid};

    // Without pidfds (old kernels) the wait looks for the exit ten times a second.
    const posix::TFileDescriptor pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    TOutputLines lines(onLine);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Kind ending = Kind::Exited;
    int status = 0;
    for (;;) {
        pollfd fds[3] = {{FWake->fd.Get(), POLLIN, 0}, {output.Get(), POLLIN, 0}, {pidFd.Get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        if (pidFd.Get() < 0) wait = std::min(wait, 100);
        ::poll(fds, 3, wait);
        if (FWake->ended) {
            ending = Kind::Ended;
            break;
        }
        if (output.Get() >= 0 && fds[1].revents != 0 && !ReadAvailable(output.Get(), lines)) output.Reset();
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            reaper.reaped = true;
            if (output.Get() >= 0) ReadAvailable(output.Get(), lines);
            lines.Finish();
            return {Kind::Exited, ExitStatus(status)};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ending = Kind::TimedOut;
            break;
        }
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaper.reaped = true;
    lines.Finish();
    return {ending, 0};
}

}  // namespace platform
