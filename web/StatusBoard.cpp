// SPDX-License-Identifier: MIT
#include "web/StatusBoard.h"

#include "platform/AnsiText.h"

#include <algorithm>

namespace web {

namespace {

// Keeps a running record per host and turns it into snapshots that list the worst hosts first.
// Configure or Reconfigure sets the host list, Seed puts earlier runs' turns beneath this run's,
// and CycleEnded adds a cycle's turns; each then has Make copy the whole state into a new
// FCurrent. Hosts are matched by their index in FHosts, so callers must pass turns in that same
// order. Nothing here locks, so changes must not overlap, while a snapshot already handed out
// stays as it was.
void JudgeFlapping(TStatusHost& host) {
    host.StateChange = TStatusBoard::PercentStateChange(host.Recent);
    // From 5 to 20 percent, both ends included, neither test holds and the flag keeps its value,
    // so a host near one threshold does not flip every cycle.
    if (host.StateChange > TStatusBoard::FlapHigh) host.Flapping = true;
    if (host.StateChange < TStatusBoard::FlapLow) host.Flapping = false;
}

// Since moves only when the verdict differs from the last one, so it marks the start of the
// present state, not the latest turn. Recent holds one digit per turn, oldest first, which needs
// verdict values of one digit.
void Remember(TStatusHost& host, history::TVerdict verdict, double time) {
    if (verdict == history::TVerdict::None) return;
    if (verdict != host.State) {
        host.State = verdict;
        host.Since = time;
    }
    host.Recent += static_cast<char>('0' + static_cast<int>(verdict));
    if (host.Recent.size() > TStatusBoard::RecentTurns) {
        host.Recent.erase(0, host.Recent.size() - TStatusBoard::RecentTurns);
    }
}

// Lower ranks are listed first. Flapping counts only for hosts neither silent nor degraded; a
// cut-off host or one without a turn yet falls under the default.
int Rank(const TStatusHost& host) {
    switch (host.State) {
        case history::TVerdict::Silent: return 0;
        case history::TVerdict::Degraded: return 1;
        default: return host.Flapping ? 2 : 3;
    }
}

// Labels as a person orders them: runs of digits by their number, so that
// gone-2 comes before gone-10.
bool NaturalLess(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length compare as text. Nothing is converted, so a run of any length cannot
            // overflow.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        // Compared unsigned, so that UTF-8 bytes above 127 sort after ASCII whether or not char is
        // signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    // Reached when the labels differ at most in leading zeros: gone-02 then comes before gone-2,
    // and only identical labels count as equal.
    return a < b;
}

}  // namespace

double TStatusBoard::PercentStateChange(std::string_view recent) {
    // Turns cut off behind their parents say nothing of the host itself.
    std::string judged;
    for (const char c : recent) {
        if (static_cast<history::TVerdict>(c - '0') != history::TVerdict::CutOff) judged += c;
    }
    // Trimmed after the cut-off turns are dropped, so the window holds the last 21 turns that
    // count, however far back they lie.
    if (judged.size() > FlapTurns) judged.erase(0, judged.size() - FlapTurns);
    if (judged.size() < 2) return 0;
    const std::size_t transitions = judged.size() - 1;
    double weighted = 0;
    for (std::size_t i = 1; i < judged.size(); ++i) {
        // With only two turns there is one transition; it takes position 1, as the division would
        // be 0 by 0.
        if (judged[i] == judged[i - 1]) continue;
        // The oldest change weighs 0.8, the newest 1.2.
        const double position = transitions > 1 ? static_cast<double>(i - 1) / static_cast<double>(transitions - 1) : 1;
        weighted += 0.8 + 0.4 * position;
    }
    // Divided by the full 20 transitions even when fewer turns are known, so a short history
    // cannot look like flapping at once: two differing turns give 1.2 / 20, or 6 percent. A change
    // at each of 20 transitions gives 100.
    return weighted / static_cast<double>(FlapTurns - 1) * 100.0;
}

void TStatusBoard::Configure(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                             bool historyKept) {
    FHosts.clear();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        TStatusHost host;
        host.Label = platform::AnsiToUtf8(labels[i]);
        host.Address = i < addresses.size() ? platform::AnsiToUtf8(addresses[i]) : std::string();
        FHosts.push_back(std::move(host));
    }
    FHistoryKept = historyKept;
    FCurrent = Make({});
}

std::shared_ptr<const TStatusSnapshot> TStatusBoard::Reconfigure(const std::vector<std::string>& labels,
                                                                 const std::vector<std::string>& addresses,
                                                                 const std::vector<std::optional<std::size_t>>& before,
                                                                 const metrics::TMetricsState& metrics) {
    std::vector<TStatusHost> hosts;
    hosts.reserve(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::optional<std::size_t> old = i < before.size() ? before[i] : std::nullopt;
        // Copied rather than moved, and FHosts is replaced only after the loop, as later entries
        // still read the old list. A missing or out-of-range index gives an empty host.
        hosts.push_back(old && *old < FHosts.size() ? FHosts[*old] : TStatusHost{});
        hosts.back().Label = platform::AnsiToUtf8(labels[i]);
        hosts.back().Address = i < addresses.size() ? platform::AnsiToUtf8(addresses[i]) : std::string();
    }
    FHosts = std::move(hosts);
    FCurrent = Make(metrics);
    return FCurrent;
}

void TStatusBoard::Seed(const std::vector<std::vector<history::TRecentTurn>>& recent) {
    for (std::size_t i = 0; i < recent.size() && i < FHosts.size(); ++i) {
        TStatusHost& host = FHosts[i];
        // This run's turns are set aside and the record rebuilt from the history, oldest turn
        // first, before they are added again.
        const std::string own = std::move(host.Recent);
        const history::TVerdict state = host.State;
        const double since = host.Since;
        host.Recent.clear();
        host.State = history::TVerdict::None;
        for (const history::TRecentTurn& turn : recent[i]) Remember(host, turn.Verdict, turn.Time);
        // This run's turns, if any came first, stay the newest.
        for (const char c : own) Remember(host, static_cast<history::TVerdict>(c - '0'), since);
        if (state != history::TVerdict::None && state != host.State) {
            host.State = state;
            host.Since = since;
        }
        JudgeFlapping(host);
        // Before this run's first turn the page shows the last one known.
        if (host.LastTurn == 0 && !recent[i].empty()) host.LastTurn = recent[i].back().Time;
    }
    FCurrent = Make(FCurrent ? FCurrent->Metrics : metrics::TMetricsState{});
}

std::shared_ptr<const TStatusSnapshot> TStatusBoard::CycleEnded(const history::TCycleRecord& record,
                                                                const metrics::TMetricsState& metrics) {
    for (std::size_t i = 0; i < record.Hosts.size() && i < FHosts.size(); ++i) {
        const history::THostTurn& turn = record.Hosts[i];
        // A host without a verdict this cycle keeps its previous figures and last turn time.
        if (turn.Verdict == history::TVerdict::None) continue;
        TStatusHost& host = FHosts[i];
        Remember(host, turn.Verdict, turn.Time);
        // Must follow Remember, since it judges the turns including the one just added.
        JudgeFlapping(host);
        host.LastTurn = turn.Time;
        host.Sent = turn.Sent;
        host.Received = turn.Received;
        host.RoundTrip = history::Summarize(turn.RoundTripsMs);
        host.LimitRttMs = turn.LimitRttMs;
        host.LimitLossPercent = turn.LimitLossPercent;
    }
    ++FCycles;
    FLastCycleEnd = record.Time;
    FLastCycleSeconds = record.Seconds;
    FCurrent = Make(metrics);
    return FCurrent;
}

std::shared_ptr<const TStatusSnapshot> TStatusBoard::Make(const metrics::TMetricsState& metrics) const {
    auto snapshot = std::make_shared<TStatusSnapshot>();
    snapshot->Metrics = metrics;
    snapshot->Hosts = FHosts;
    snapshot->Cycles = FCycles;
    snapshot->LastCycleEnd = FLastCycleEnd;
    snapshot->LastCycleSeconds = FLastCycleSeconds;
    snapshot->HistoryKept = FHistoryKept;
    snapshot->Order.resize(FHosts.size());
    for (std::size_t i = 0; i < FHosts.size(); ++i) {
        snapshot->Order[i] = i;
        snapshot->ByLabel.emplace(FHosts[i].Label, i);
        switch (FHosts[i].State) {
            case history::TVerdict::Silent: ++snapshot->Silent; break;
            case history::TVerdict::Degraded: ++snapshot->Degraded; break;
            case history::TVerdict::CutOff: ++snapshot->CutOff; break;
            default: break;
        }
        // Counted apart from the state, so a silent host that flaps adds to both counts.
        if (FHosts[i].Flapping) ++snapshot->Flapping;
    }
    const std::vector<TStatusHost>& hosts = snapshot->Hosts;
    // Order holds indices into Hosts, which itself stays in the configured order. The stable sort
    // keeps hosts with the same rank and label in that order too.
    std::stable_sort(snapshot->Order.begin(), snapshot->Order.end(), [&hosts](std::size_t a, std::size_t b) {
        const int rankA = Rank(hosts[a]), rankB = Rank(hosts[b]);
        if (rankA != rankB) return rankA < rankB;
        return NaturalLess(hosts[a].Label, hosts[b].Label);
    });
    return snapshot;
}

}  // namespace web
