// SPDX-License-Identifier: MIT
#pragma once
// TKorvane, the service object: its components, handlers and fields. Each
// concern is implemented in a file of its own in service/: Unit1.cpp
// (construction, control handler), Lifecycle.cpp (ServiceStart,
// ServiceExecute), Settings.cpp (LoadSettings), ActivityLog.cpp (the banner),
// PingCycle.cpp (Timer1Timer, ICMPReply), Alerts.cpp (SendAlerts,
// SendNetMessage).
//
// Its state is private: it changes only through the handlers, the settings
// taken (LoadSettings, ApplySettings) and the stop. What others read of it
// (tests, benchmarks, the fuzz target) each has an accessor that says what
// it is; the activity log and the metrics are handed out whole, since the
// start opens and starts them and a test or benchmark does that itself.
#include "activitylog/ActivityLog.h"
#include "icmp/IdIcmpClient.h"
#include "platform/LocalTime.h"
#include "platform/Service.h"
#include "platform/Timer.h"
#include "platform/TrustedFile.h"
#include "quality/LinkQuality.h"
#include "alerts/AlertCommand.h"
#include "alerts/AlertState.h"
#include "alerts/HostDependencies.h"
#include "alerts/HostMaintenance.h"
#include "feed/StatusFeed.h"
#include "history/History.h"
#include "icmp/concurrent/ConcurrentCycle.h"
#include "metrics/Metrics.h"
#include "settings/NameValueList.h"
#include "settings/Settings.h"
#include "settings/Shard.h"
#include "service/PingTurn.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service {

class TKorvane : public TService {
public:
    explicit TKorvane(TComponent* owner);
    ~TKorvane() override;

    TServiceController GetControlHandler() const override;

    // Components, owned by the service object.
    TTimer* Timer1;
    TIdIcmpClient* ICMP;

    // Handlers.
    void ServiceStart(TService* Sender, bool& Started);
    void ServiceExecute(TService* Sender);
    void Timer1Timer(TObject* Sender);
    void ICMPReply(TComponent* ASender, const TReplyStatus& AReplyStatus);

    // The turn that ICMPReply judges, for as long as this lives: the reply
    // event carries none of its own. Between exchanges there is none, and
    // a reply then is judged for no one.
    class TTurnInProgress {
    public:
        TTurnInProgress(TKorvane& service, TPingTurn& turn) : FService(service) { FService.FTurn = &turn; }
        TTurnInProgress(const TTurnInProgress&) = delete;
        TTurnInProgress& operator=(const TTurnInProgress&) = delete;
        ~TTurnInProgress() { FService.FTurn = nullptr; }

    private:
        TKorvane& FService;
    };

    // The stop's beginning: no cycle starts after it, and one that is
    // running (its exchange, its wait between echoes, a look-up) is cut
    // short. The end of ServiceExecute begins it, then waits for the cycle.
    void BeginStop();

    // Settings.
    // Reads Korvane.ini of the current directory and takes it; raises
    // ESettingsRefused, with nothing changed, when the start refuses it.
    void LoadSettings();
    // Takes a reading's settings: the lists, the relations, every value.
    void ApplySettings(settings::TSettings settings);

    // What the settings taken last made, for reading. Settings(): the
    // values the service runs by (its lists are empty: see FSettings).
    const settings::TSettings& Settings() const { return FSettings; }
    // The hosts pinged (with Shard=i/N only its share) and the recipients
    // of the alerts; empty before any settings were taken.
    const settings::TNameValueList& Hosts() const;
    const settings::TNameValueList& Recipients() const;
    // The length of the whole host list, before any shard.
    std::size_t HostListCount() const { return FHostListCount; }
    const alerts::THostDependencies& Dependencies() const { return FDependencies; }
    const alerts::TAlertState& AlertState() const { return FAlertState; }
    const alerts::TAlertCommand& AlertCommand() const { return FAlertCommand; }
    // PingCount: each host's statistics of its last cycle.
    std::span<const quality::TEchoStatistics> HostStatistics() const { return FHostStatistics; }

    // Activity log: the log itself (opened by the start, closed by the
    // stop), the settings as the banner at the start and after a reload,
    // and the line every part of the service writes.
    activitylog::TActivityLog& ActivityLog() { return FActivityLog; }
    void LogSettings();
    void WriteLog(std::string_view text);

    // The metrics the cycle keeps: started by ServiceExecute where the
    // settings say.
    metrics::TMetrics& Metrics() { return FMetrics; }
    const metrics::TMetrics& Metrics() const { return FMetrics; }

    // Alerts.
    // The plain alert for the turn's host, to every recipient.
    void SendAlerts(const TPingTurn& turn);
    // The alerts, if any, that the completed turn calls for.
    void AlertHostTurn(const TPingTurn& turn);
    // The end of a cycle for the alerts: what [Parents] still held is sent.
    void AlertHeldTurns();
    std::uint32_t SendNetMessage(std::string_view recipient, std::string_view message);

private:
    // What the stop waits for: a cycle, or a reload (CycleGuard.h).
    class TCycleGuard;

    // The end of a run (ServiceExecute): the stop begun and the cycle
    // waited for, then the parts finished and the lists released.
    void Terminate();

    // A host's turn in the cycle, shared by the sequential and the concurrent
    // cycle: its beginning, and its end (metrics, alerts) once its exchanges
    // have been judged in JudgeReply.
    TPingTurn BeginHostTurn(std::size_t host);
    void EndHostTurn(TPingTurn& turn);
    // Whether a reply answers the host: only an echo reply of full size.
    static bool AnswersHost(const TReplyStatus& AReplyStatus);
    // The verdict on one exchange of the turn. exchangeRoundTripUs: the
    // round trip when the cycle measured it itself (the concurrent cycle);
    // otherwise it is taken from the client's send time.
    void JudgeReply(TPingTurn& turn, const TReplyStatus& AReplyStatus,
                    std::optional<std::int64_t> exchangeRoundTripUs = std::nullopt);
    // One exchange with the turn's host. With OnHostError=Continue a socket
    // error of the exchange (its look-up, its send) is judged by HostFailed
    // and false returned: the host's turn ends there, the cycle goes on.
    // Otherwise what the exchange raises passes through.
    bool PingTurnHost(TPingTurn& turn);
    // The exchange itself, by the host's family. A name is looked up on a
    // thread of its own, which the stop does not wait for: false when the
    // stop came first.
    bool ExchangeWithTurnHost();
    // The turn's host failed with message: logged naming the host, counted
    // as an unanswered exchange, so that its turn's end alerts for it.
    void HostFailed(TPingTurn& turn, std::string_view message);
    // The concurrent cycle (Parallel above 1): every host's turn, in list
    // order, judged as the sequential cycle judges it. False when the stop
    // cut it short.
    bool RunConcurrentCycle();
    // PingCount: the turn's echo requests, PingSpacing apart. False when the
    // stop cut them short.
    bool RunEchoSeries(TPingTurn& turn);
    // PingCount: the end of the turn's echoes in the log (the failure lines
    // held back when none was answered, the summary line) and in the
    // metrics.
    void EndEchoSeries(TPingTurn& turn);
    // Whether the host at that index is degraded by its last statistics.
    bool HostDegraded(std::size_t host) const;
    bool QualityEnabled() const { return FSettings.QualityEnabled(); }

    // Raises EUntrustedFile when the settings file, its directory or the
    // program of AlertCommand could be changed by someone not in owners.
    void CheckSettingsTrusted(platform::TTrustedOwners owners) const;
    // A reload (SIGHUP, the parameter-change control), asked for on the
    // service thread and done on the main thread between two cycles
    // (Reload.cpp).
    void RequestReload();
    void ReloadSettings();

    // Alerts (AlertTurn.cpp, Alerts.cpp).
    void SendAlerts(std::string_view text);
    // One alert of the host's in the alert mode: its state line (Change
    // mode), the program, the terminals.
    void SendStateAlert(std::string_view state, const std::string& label, const std::string& shown,
                        const std::string& text, bool changed = true);
    // DownAfter, UpAfter and the degraded limits: what the alerts take the
    // host to be from its verdicts in a row; before: what it was.
    std::optional<quality::TLinkStanding> AlertStanding(std::size_t index, const std::string& label, bool answered,
                                                        quality::TLinkStanding& before);
    // The end of the host's turn for the alerts, host its configured value.
    void AlertTurn(std::size_t index, const std::string& label, const std::string& host, bool answered);
    // Decisions that [Parents] released.
    void CarryOut(const std::vector<alerts::THostDependencies::TDecision>& decided);
    // [Maintenance]: each host's maintenance decided at the beginning of a
    // cycle, its beginning and end logged, the metrics told
    // (MaintenanceCycle.cpp).
    void BeginMaintenanceCycle();

    // Fields.
    activitylog::TActivityLog FActivityLog;
    // The settings taken last, whole, as read: the values the service runs
    // by are read from here. What is built from them (the hosts with the
    // shard and the relations taken, the thresholds per host, the history's
    // settings with their defaults, the timer's interval) is held apart.
    // A reload keeps the start's HttpListen, HttpHosts and history here.
    // Its lists are empty: they are held only where they were taken.
    settings::TSettings FSettings;
    // The shard's hosts (Shard=i/N: only its share of the whole list of
    // FHostListCount).
    std::unique_ptr<settings::TNameValueList> FHosts;
    // Each pinged host's value as the reading classified it, in FHosts' order.
    std::vector<settings::THostTarget> FHostTargets;
    std::size_t FHostListCount = 0;
    std::unique_ptr<settings::TNameValueList> FMessageTo;
    // The turn whose exchange the client is running: the reply event
    // (ICMPReply) carries none of its own. Null between exchanges.
    TPingTurn* FTurn = nullptr;
    // The text of the last reply line: kept so that its room is reused by
    // the next one instead of allocated per reply (PingCycle.cpp).
    std::string FReplyText;
    alerts::TAlertState FAlertState;
    alerts::TAlertCommand FAlertCommand;
    alerts::THostDependencies FDependencies;
    alerts::THostMaintenance FMaintenance;
    // Hosts in maintenance as last logged, by label: their window's end.
    std::map<std::string, std::int64_t, std::less<>> FMaintenanceLogged;
    // The link standing a host had when its maintenance began: the alerts
    // after it compare with this, not with what the window saw.
    std::map<std::string, quality::TLinkStanding, std::less<>> FStandingBeforeMaintenance;
    // The concurrent cycle's exchanges; the sequence number its reply lines
    // show next.
    icmp::concurrent::TConcurrentCycle FConcurrentCycle;
    std::uint16_t FLoggedSequence = 0;
    metrics::TMetrics FMetrics;
    // The status pages and the history: the history's settings (no file:
    // off) and what the cycle tells them.
    history::THistorySettings FHistorySettings;
    feed::TStatusFeed FStatusFeed;

    // Link quality (PingCount above 1; 0: one exchange and its retries, as
    // always).
    std::vector<quality::TEchoStatistics> FHostStatistics;  // per host, its last cycle's
    std::vector<quality::TThresholds> FHostThresholds;      // per host: [Thresholds] over the defaults
    std::map<std::string, quality::TVerdictStreaks, std::less<>> FStreaks;  // by label

    // The stop and a running cycle never overlap: the stop sets FStopping,
    // cancels the cycle's wait and waits until FCycleRunning is false.
    std::atomic<bool> FStopping{false};
    std::mutex FCycleMutex;
    std::condition_variable FCycleDone;
    bool FCycleRunning = false;
    // Wakes a cycle waiting between echoes (PingSpacing) for the stop.
    std::condition_variable FStopWake;
};

// The one service object of the process, set once its construction is done.
extern TKorvane* Korvane;

}  // namespace service
