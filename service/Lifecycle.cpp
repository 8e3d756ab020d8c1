// SPDX-License-Identifier: MIT
// The service's start and execute handlers, run on the service thread, and
// the stop that ends the execute.
#include "service/Unit1.h"

#include "icmp/IdIPv6Address.h"
#include "platform/MainLoop.h"
#include "service/FirstCycleNote.h"

namespace service {

void TKorvane::BeginStop() {
    Timer1->SetEnabled(false);
    FStopping = true;
    ICMP->CancelWait();
    {
        // Taken, so that a cycle cannot miss the wake between its look at
        // FStopping and its wait.
        std::lock_guard lock(FCycleMutex);
    }
    FStopWake.notify_all();
}

// The end of a run: no cycle may start after this, and one that is running
// is cut short and waited for, so that the termination line is the log's
// last and the lists are released with no one using them.
void TKorvane::Terminate() {
    BeginStop();
    {
        std::unique_lock lock(FCycleMutex);
        FCycleDone.wait(lock, [this] { return !FCycleRunning; });
    }
    FStatusFeed.Stop();
    FAlertCommand.Finish();
    WriteLog("========== Service-Execute Terminated.");
    FActivityLog.Close();
    FHosts.reset();
    FHostTargets = {};
    FMessageTo.reset();
}

void TKorvane::ServiceStart(TService*, bool&) {
    Timer1->SetEnabled(false);
    FHosts = std::make_unique<settings::TNameValueList>();
    FMessageTo = std::make_unique<settings::TNameValueList>();
    // Before anything read from the settings is used: with privileges, what
    // another user could change must not decide what the service runs.
    CheckSettingsTrusted(platform::TrustedOwnersOfProcess());
    LoadSettings();
    // A port that cannot be had fails the start, as a bad setting does,
    // rather than leaving a service that runs without its pages.
    FStatusFeed.Listen(FSettings.HttpListen, FSettings.HttpHosts);
    FActivityLog.Open();
}

void TKorvane::ServiceExecute(TService*) {
    LogSettings();
    FActivityLog.RemoveExpired(platform::LocalNow());
    {
        std::vector<std::string> labels, addresses;
        // Only the pages and the history take them.
        if (!FSettings.HttpListen.empty() || !FHistorySettings.Path.empty()) {
            for (const settings::TNameValueList::Entry& entry : *FHosts) {
                labels.push_back(entry.name);
                addresses.push_back(HostDisplayText(entry.value));
            }
        }
        FStatusFeed.Start(FHistorySettings, labels, addresses,
                          [this](std::string_view text) { LogMessage(text); });
    }
    FMetrics.OnCycleEnd([this](const metrics::TMetricsState& state, double seconds) { FStatusFeed.CycleEnded(state, seconds); });
    FMetrics.Start(FSettings.MetricsFile, *FHosts, [this](std::string_view text) { LogMessage(text); }, FStatusFeed.Enabled());
    Timer1->SetEnabled(true);
    WriteLog("---------- Pinging Start.");
    if (FSettings.FirstCycleImmediate && Timer1->Interval() > 0) {
        // On the main loop like every tick; a stop that came first wins.
        // An interval of 0 runs no cycle, the first neither.
        platform::PostToMainThread([this] {
            if (!FStopping && Timer1->Enabled()) Timer1Timer(Timer1);
        });
    } else {
        TellFirstCycle(Timer1->Interval());
    }
    try {
        // Blocks until a control request comes; an idle service never wakes.
        while (!StopRequested()) PumpControlRequests(true);
    } catch (...) {
        Terminate();
        throw;
    }
    Terminate();
}

}  // namespace service
