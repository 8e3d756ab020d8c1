// SPDX-License-Identifier: MIT
// The status pages in a build without libmicrohttpd (the Windows cross
// build: the library is not cross-built from the archive). Nothing is
// served; the settings banner says so when HttpListen is set.
#include "web/StatusServer.h"

struct TStatusServer::TImpl {};

TStatusServer::TStatusServer() : FImpl(std::make_unique<TImpl>()) {}
TStatusServer::~TStatusServer() = default;
bool TStatusServer::Available() { return false; }
void TStatusServer::Listen(std::string_view, std::string_view) {}
void TStatusServer::Start(const std::vector<std::string>&, const std::vector<std::string>&, const THistory*) {}
bool TStatusServer::Enabled() const { return false; }
void TStatusServer::CycleEnded(const TCycleRecord&, const TMetricsState&) {}
void TStatusServer::Reload(const std::vector<std::string>&, const std::vector<std::string>&,
                           const std::vector<std::optional<std::size_t>>&, const TMetricsState&) {}
void TStatusServer::Stop() {}
