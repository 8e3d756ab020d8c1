// SPDX-License-Identifier: MIT
// `/api/v1/hosts` and `/api/v1/hosts/<label>`: the facts of the pages as JSON.
#include "web/Escape.h"
#include "web/Loss.h"
#include "web/Pages.h"

#include <cmath>

namespace web {

namespace {

// Writes the snapshot and the history's figures as JSON, for all hosts or for one. AppendHost
// makes the object of a single host and serves both answers: HostsJson joins these objects in an
// array, while HostJson reopens its one object to add the outages. Values not known are written as
// null by this helper, so a reader finds the same keys and can tell an unknown figure from 0.
void Number(std::string& out, double value, bool known, int decimals = 3) {
    if (known) {
        AppendNumber(out, value, decimals);
    } else {
        out += "null";
    }
}

// metrics may be null and serves only as a sign that the index is within the metrics' hosts. The
// object must end in "}", which HostJson takes off again.
void AppendHost(std::string& out, const TStatusHost& host, const metrics::THostMetrics* metrics, const history::THostUptime& uptime,
                const metrics::TMetricsState& state, std::size_t index) {
    out += "{\"label\":";
    AppendJsonString(out, host.Label);
    out += ",\"address\":";
    AppendJsonString(out, host.Address);
    out += ",\"state\":";
    AppendJsonString(out, history::VerdictName(host.State));
    out += ",\"flapping\":";
    out += host.Flapping ? "true" : "false";
    out += ",\"state_change\":";
    AppendNumber(out, host.StateChange, 1);
    AppendMaintenanceJson(out, state, index);
    out += ",\"since\":";
    // Whole seconds cut as the log's stamps cut them, never rounded up.
    Number(out, std::floor(host.Since), host.Since > 0, 0);
    out += ",\"last_turn\":";
    Number(out, std::floor(host.LastTurn), host.LastTurn > 0, 0);
    out += ",\"sent\":";
    AppendInteger(out, host.Sent);
    out += ",\"received\":";
    AppendInteger(out, host.Received);
    out += ",\"loss\":";
    // Null until something has been sent, so that 0 means a measured loss of nothing.
    Number(out, LossFraction(host.Sent, host.Received), host.Sent > 0, 4);
    out += ",\"round_trip_ms\":";
    if (host.RoundTrip.Any) {
        out += "{\"min\":";
        AppendNumber(out, host.RoundTrip.Min, 3);
        out += ",\"median\":";
        AppendNumber(out, host.RoundTrip.Median, 3);
        out += ",\"avg\":";
        AppendNumber(out, host.RoundTrip.Average, 3);
        out += ",\"max\":";
        AppendNumber(out, host.RoundTrip.Max, 3);
        // PingCount: the series' spread and jitter as the link statistics have them.
        const metrics::TEchoMetrics* echoes = metrics ? state.EchoesOf(index) : nullptr;
        // mdev and jitter appear only if the last series has statistics and at least one reply;
        // otherwise the keys are missing, not null.
        if (echoes && echoes->HasStatistics && echoes->Last.Received > 0) {
            out += ",\"mdev\":";
            // Microseconds to milliseconds, the unit of the other round trip figures: 1500 becomes
            // 1.500.
            AppendNumber(out, echoes->Last.MdevUs / 1000.0, 3);
            out += ",\"jitter\":";
            AppendNumber(out, echoes->Last.JitterUs / 1000.0, 3);
        }
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"uptime\":{\"24h\":";
    // A negative share means unknown and becomes null; 0 is a real value. The five figures below
    // follow the same rule.
    Number(out, uptime.Day, uptime.Day >= 0, 6);
    out += ",\"7d\":";
    Number(out, uptime.Week, uptime.Week >= 0, 6);
    out += ",\"30d\":";
    Number(out, uptime.Month, uptime.Month >= 0, 6);
    out += "},\"degraded_share\":{\"24h\":";
    Number(out, uptime.DegradedDay, uptime.DegradedDay >= 0, 6);
    out += ",\"7d\":";
    Number(out, uptime.DegradedWeek, uptime.DegradedWeek >= 0, 6);
    out += ",\"30d\":";
    Number(out, uptime.DegradedMonth, uptime.DegradedMonth >= 0, 6);
    out += "},\"recent\":[";
    for (std::size_t i = 0; i < host.Recent.size(); ++i) {
        if (i) out += ',';
        // Recent holds one character for each cycle, the digit of its verdict: '2' - '0' is 2,
        // which is cast to the enum and written as its name. A verdict of 10 or more would not fit
        // this form.
        AppendJsonString(out, history::VerdictName(static_cast<history::TVerdict>(host.Recent[i] - '0')));
    }
    out += "]}";
}

// Null if the metrics have fewer hosts than the snapshot, which spares the callers a check of
// their own.
const metrics::THostMetrics* MetricsOf(const TStatusSnapshot& snapshot, std::size_t host) {
    return host < snapshot.Metrics.Hosts.size() ? &snapshot.Metrics.Hosts[host] : nullptr;
}

}  // namespace

std::string HostsJson(const TStatusSnapshot& snapshot, const std::vector<history::THostUptime>* uptimes) {
    std::string out;
    // Room for about 900 bytes a host, to save reallocations; it is no limit.
    out.reserve(256 + snapshot.Hosts.size() * 900);
    out += "{\"cycles\":";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Cycles));
    out += ",\"last_cycle_end\":";
    // Before the first cycle has ended both cycle figures are null.
    Number(out, snapshot.LastCycleEnd, snapshot.Cycles > 0, 3);
    out += ",\"last_cycle_seconds\":";
    Number(out, snapshot.LastCycleSeconds, snapshot.Cycles > 0, 3);
    out += ",\"hosts\":[";
    for (std::size_t i = 0; i < snapshot.Hosts.size(); ++i) {
        if (i) out += ",\n";
        // The index i ties together host, metrics and uptimes, so the three lists must be in the
        // same order. Missing uptimes are replaced by a default THostUptime.
        AppendHost(out, snapshot.Hosts[i], MetricsOf(snapshot, i),
                   uptimes && i < uptimes->size() ? (*uptimes)[i] : history::THostUptime{}, snapshot.Metrics, i);
    }
    out += "]}\n";
    return out;
}

// Gives nullopt for an unknown label. A null or disabled history still gives a full object, with a
// default uptime and an empty list of outages.
std::optional<std::string> HostJson(const TStatusSnapshot& snapshot, std::string_view label,
                                    const history::THistory* history, double now) {
    const std::optional<std::size_t> found = FindHost(snapshot, label);
    if (!found) return std::nullopt;
    const TStatusHost& host = snapshot.Hosts[*found];
    const bool kept = history && history->Enabled();
    std::string out;
    AppendHost(out, host, MetricsOf(snapshot, *found), kept ? history->Uptime(host.Label, now) : history::THostUptime{},
               snapshot.Metrics, *found);
    out.pop_back();  // the object goes on with the outages
    out += ",\"outages\":[";
    if (kept) {
        bool first = true;
        // The same 90 days as on the host's page.
        for (const history::TOutage& outage : history->Outages(host.Label, now - 90 * 86400.0)) {
            if (!first) out += ',';
            first = false;
            out += "{\"start\":";
            AppendNumber(out, std::floor(outage.Start), 0);
            out += ",\"end\":";
            // An outage still going on has an End of 0 and gets null here.
            Number(out, std::floor(outage.End), outage.End > 0, 0);
            out += "}";
        }
    }
    // Closes the list of outages and the object whose brace was taken off above.
    out += "]}\n";
    return out;
}

}  // namespace web
