// SPDX-License-Identifier: MIT
#pragma once
// The status pages over HTTP (HttpListen): the hosts' states, their history
// and graphs, /metrics for Prometheus and the same facts as JSON. The server
// runs on a thread of its own and renders from the snapshot the last cycle
// published; the cycle never waits on a request, nor a request on the cycle.
#include "history/History.h"
#include "metrics/MetricsText.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class EStatusServer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TStatusServer {
public:
    TStatusServer();
    TStatusServer(const TStatusServer&) = delete;
    TStatusServer& operator=(const TStatusServer&) = delete;
    ~TStatusServer();  // stops listening

    // Listens on address:port ("127.0.0.1:9187", "[::1]:9187"), on the
    // socket the service manager opened there if it handed one over, and
    // answers requests whose Host names this listener, localhost or one of
    // hostNames (HttpHosts: apart by commas or blanks). The pages show no
    // host until Start. Raises EStatusServer when it cannot listen, naming
    // the address and the reason.
    void Listen(std::string_view listen, std::string_view hostNames);
    // The hosts to show: labels and addresses in the settings' code page;
    // the history, if kept, must outlive the server.
    void Start(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
               const history::THistory* history);
    bool Enabled() const;
    // The end of a cycle: the next snapshot, built here and swapped in.
    void CycleEnded(const history::TCycleRecord& record, const metrics::TMetricsState& metrics);
    // A settings reload: the hosts now, each with its index before if kept,
    // and the metrics as they are after it. Where it listens stays.
    void Reload(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                const std::vector<std::optional<std::size_t>>& before, const metrics::TMetricsState& metrics);
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace web
