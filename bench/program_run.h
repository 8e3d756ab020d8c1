// SPDX-License-Identifier: MIT
#pragma once
// A peer program (fping) run to its end by a benchmark, with what the kernel
// counted for it: wall time, CPU time and peak resident memory.
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TProgramRun {
    double Seconds = 0;
    double CpuSeconds = 0;
    long MaxRssKb = 0;
    int Status = -1;
};

inline double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs argv with its output thrown away and waits for its end.
inline TProgramRun RunToEnd(std::vector<std::string> argv) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);  // or the child's stdout would write it again
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return {spent.count(), CpuSeconds(usage), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Starts the program in console mode in dir, its output thrown away; the
// caller stops it with a signal and waits for it.
inline pid_t StartConsoleService(const std::string& program, const std::string& dir) {
    std::fflush(stdout);  // or the child's stdout would write it again
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "-console", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}
