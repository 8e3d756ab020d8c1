// The ping cycle: one tick of Timer1 pings every host in list order, judges
// each exchange in ICMPReply, and alerts for a host that answered none.
#include "service/Unit1.h"

#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpV6Echo.h"
#include "platform/Exception.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

// Marks a cycle as running for the stop, which waits until it has ended.
class CycleGuard {
public:
    explicit CycleGuard(TKorvane& service) : FService(service) {}
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;

    // False when the stop has begun: then no cycle may start.
    bool Enter() {
        std::lock_guard lock(FService.FCycleMutex);
        if (FService.FStopping) return false;
        FService.FCycleRunning = true;
        FEntered = true;
        return true;
    }

    ~CycleGuard() {
        if (!FEntered) return;
        {
            std::lock_guard lock(FService.FCycleMutex);
            FService.FCycleRunning = false;
        }
        FService.FCycleDone.notify_all();
    }

private:
    TKorvane& FService;
    bool FEntered = false;
};

// One line per reply: printf's format parsing would cost more than the
// numbers themselves.
void AppendDecimal(std::string& line, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    line.append(digits, end);
}

}  // namespace

void TKorvane::Timer1Timer(TObject*) {
    CycleGuard guard(*this);
    if (!guard.Enter()) return;
    TMetricsCycle metrics(FMetrics, FStopping);

    Timer1->SetEnabled(false);
    ICMP->OnReply = [this](TComponent* sender, const TReplyStatus& status) { ICMPReply(sender, status); };
    ICMP->ReceiveTimeout = FPingTimeout;

    try {
        for (std::size_t i = 0; i < FHosts->Count(); ++i) {
            FHostName = (*FHosts)[i].name;
            // The entry's own value: the names are unique without regard to
            // case, so a look-up by name (a scan of the list per host) could
            // find no other.
            ICMP->Host = (*FHosts)[i].value;
            FPingFailed = false;
            FMetrics.BeginTurn(i);
            for (std::int32_t exchange = 0; exchange < FPingRetryTimes; ++exchange) {
                // The host's family decides: IPv6 goes beside the client's own Ping.
                PingHost(*ICMP);
                // A stop cancelled the wait: the exchange says nothing about the host.
                if (FStopping) return;
                if (!FPingFailed) break;
            }
            FMetrics.EndTurn(!FPingFailed);
            AlertHostTurn();
        }
    } catch (const Exception& e) {
        if (FStopping) return;
        metrics.Failed();
        try {
            WriteLog(e.Message());
        } catch (const Exception&) {
            // Monitoring must not end because the log cannot take the message:
            // re-arm, then let the main loop's handler report the failure to
            // the event log.
            Timer1->SetEnabled(true);
            throw;
        }
    }
    if (!FStopping) Timer1->SetEnabled(true);
}

void TKorvane::ICMPReply(TComponent*, const TReplyStatus& AReplyStatus) {
    if (FStopping) return;
    const char* sep = AReplyStatus.RoundTripMs != 0 ? "=" : "<1";
    // Only this exchange's echo reply answers the host; an unreachable or
    // time-exceeded message from a router never makes a dead host look alive.
    const bool echoReply = AReplyStatus.Status == TReplyKind::rkEcho && AReplyStatus.MessageType == 0;
    if (AReplyStatus.ReceivedBytes > 71 && echoReply) {
        FPingFailed = false;
        FMetrics.Exchange(true, AReplyStatus.RoundTripMs);
        if (FLogDetail) {
            std::string& line = FReplyText;
            line.clear();
            line.append(FHostName).append("(").append(AReplyStatus.SourceAddress).append("): bytes=");
            AppendDecimal(line, AReplyStatus.ReceivedBytes);
            line.append(" time").append(sep);
            AppendDecimal(line, AReplyStatus.RoundTripMs);
            line.append(" ms TTL=");
            AppendDecimal(line, AReplyStatus.Ttl);
            line.append(" icmp_seq=");
            AppendDecimal(line, AReplyStatus.Sequence);
            WriteLog(line);
        }
        return;
    }
    FPingFailed = true;
    FMetrics.Exchange(false, 0);
    WriteLog("Ping Error " + FHostName + "(" + HostDisplayText(ICMP->Host) + ") No Reply or Packet Lost.");
}
