// SPDX-License-Identifier: MIT
#pragma once
// One ping cycle of the service object itself (Timer1Timer: resolve, a socket
// per exchange, the reply test, a log line per reply written through to
// disk) over a host list with given settings, timed, and what its log says.
#include "service/Unit1.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TCycleSettings {
    bool LogDetail = true;
    std::int32_t PingTimeout = 1000;
    std::int32_t PingRetryTimes = 1;
    std::int32_t Parallel = 1;
    // Anything further to do with the service, its settings taken, before
    // its log is opened.
    std::function<void(service::TKorvane&)> Prepare;
};

struct TCycleResult {
    std::size_t Exchanges = 0;  // hosts pinged (one exchange each when all answer)
    double Seconds = 0;
    std::size_t ReplyLines = 0;    // "bytes=" lines (LogDetail)
    std::size_t NoReplyLines = 0;  // "No Reply or Packet Lost." lines

    double Rate() const { return Seconds > 0 ? static_cast<double>(Exchanges) / Seconds : 0.0; }
    double MicrosecondsPerExchange() const {
        return Exchanges > 0 ? Seconds * 1e6 / static_cast<double>(Exchanges) : 0.0;
    }
};

// logDir must be a new, empty directory: the log lines counted are those of
// this cycle.
inline TCycleResult RunServiceCycle(const std::vector<std::string>& hosts, const TCycleSettings& settings,
                                    const std::filesystem::path& logDir) {
    service::TKorvane service(nullptr);
    settings::TSettings taken;
    taken.Log.Dir = logDir.string() + "/";
    taken.LogDetail = settings.LogDetail;
    taken.PingRetryTimes = settings.PingRetryTimes;
    taken.PingTimeout = settings.PingTimeout;
    taken.Parallel = settings.Parallel;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        taken.Hosts.SetValue(std::string("h").append(std::to_string(i)), hosts[i]);
    }
    service.ApplySettings(std::move(taken));
    if (settings.Prepare) settings.Prepare(service);
    service.ActivityLog().Open();
    const auto start = std::chrono::steady_clock::now();
    service.Timer1Timer(nullptr);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    service.ActivityLog().Close();

    TCycleResult result;
    result.Exchanges = hosts.size();
    result.Seconds = spent.count();
    for (const auto& entry : std::filesystem::directory_iterator(logDir)) {
        if (entry.path().extension() != ".LOG") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            result.ReplyLines += line.find("bytes=") != std::string::npos;
            result.NoReplyLines += line.find("No Reply or Packet Lost.") != std::string::npos;
        }
    }
    return result;
}
