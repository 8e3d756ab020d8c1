// SPDX-License-Identifier: MIT
// Wake-ups of an idle service: the real program file runs as a service (this
// program is its service manager) with nothing to do, and its threads'
// voluntary context switches per second are counted next to those of a loop
// that sleeps 1 ms and looks for control requests, measured over the same
// window. Usage: bench_idle_wakeups [path of korvane] [seconds]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

long VoluntarySwitches(const fs::path& statusFile) {
    std::ifstream in(statusFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    }
    return 0;
}

// Every thread of the process, as they are at this moment.
long ProcessSwitches(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        total += VoluntarySwitches(task.path() / "status");
    }
    return total;
}

// The polling execute loop: sleep 1 ms, then look for a pending request.
struct PollingLoop {
    std::atomic<bool> stop{false};
    std::atomic<pid_t> tid{0};
    std::mutex mutex;
    std::deque<unsigned> queue;

    void Run() {
        tid = static_cast<pid_t>(::gettid());
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex);
            if (!queue.empty()) queue.pop_front();
        }
    }
};

fs::path DefaultProgram() {
    if (const char* bin = std::getenv("KORVANE_BIN")) return bin;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvane";
}

}  // namespace

int main(int argc, char* argv[]) {
    const fs::path program = argc > 1 ? fs::path(argv[1]) : DefaultProgram();
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;

    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    std::ofstream(dir / "Korvane.ini") << "[Default]\nLogFilePath=NOLOG\n";

    int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "notify").string();
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;

    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    // Until the service reports SERVICE_RUNNING.
    for (bool running = false; !running;) {
        pollfd fd{manager, POLLIN, 0};
        if (::poll(&fd, 1, 20000) <= 0) {
            std::fprintf(stderr, "no SERVICE_RUNNING from %s\n", program.c_str());
            ::kill(child, SIGKILL);
            return 1;
        }
        char buffer[4096];
        ssize_t n = ::recv(manager, buffer, sizeof buffer - 1, 0);
        running = n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find("READY=1") != std::string::npos;
    }

    PollingLoop loop;
    std::thread poller([&] { loop.Run(); });
    while (loop.tid == 0) std::this_thread::yield();
    const fs::path pollerStatus = "/proc/self/task/" + std::to_string(loop.tid.load()) + "/status";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const long serviceBefore = ProcessSwitches(child);
    const long pollerBefore = VoluntarySwitches(pollerStatus);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long serviceAfter = ProcessSwitches(child);
    const long pollerAfter = VoluntarySwitches(pollerStatus);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    loop.stop = true;
    poller.join();
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(manager);
    fs::remove_all(dir);

    const double serviceRate = static_cast<double>(serviceAfter - serviceBefore) / elapsed;
    const double pollerRate = static_cast<double>(pollerAfter - pollerBefore) / elapsed;
    std::printf("idle service (all threads):   %10.1f wake-ups/s\n", serviceRate);
    std::printf("1 ms polling loop (1 thread): %10.1f wake-ups/s\n", pollerRate);
    std::printf("ratio service / polling loop: %10.4f  (over %.2f s)\n",
                pollerRate > 0 ? serviceRate / pollerRate : 0.0, elapsed);
    std::printf("service exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
