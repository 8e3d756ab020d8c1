// SPDX-License-Identifier: MIT
#include "web/Routes.h"

#include "web/Pages.h"

#include <charconv>

namespace web {

namespace {

// Turns a method, a path and two query arguments into an answer. Exact paths are tried first, then
// the two prefixes that carry a host's label, and whatever matches none gets a 404. Shared pages
// go through the answer cache, which holds bodies for one pair of snapshot and uptime figures;
// searches and single hosts are rendered for each request. Find has to run before Keep, since Find
// is what ties the cache to that pair.
constexpr const char* Html = "text/html; charset=utf-8";
constexpr const char* Json = "application/json";
// What Prometheus expects of the text exposition format.
constexpr const char* Exposition = "text/plain; version=0.0.4; charset=utf-8";

TAnswer Plain(unsigned status, const char* text) {
    return {status, "text/plain; charset=utf-8", std::make_shared<const std::string>(text)};
}

// from_chars leaves page untouched when it fails, so an empty, non-numeric or overflowing text
// gives page 1; "3x" gives 3.
std::size_t PageNumber(std::string_view text) {
    std::size_t page = 1;
    std::from_chars(text.data(), text.data() + text.size(), page);
    return page;
}

}  // namespace

std::shared_ptr<const std::string> TAnswerCache::Find(const std::string& key, const void* snapshot,
                                                      const void* uptimes) {
    // The pair is compared by address, not by content. When either differs, all bodies go at once;
    // an answer that still holds one keeps it alive through its shared pointer.
    if (snapshot != FSnapshot || uptimes != FUptimes) {
        FBodies.clear();
        FSnapshot = snapshot;
        FUptimes = uptimes;
        return nullptr;
    }
    const auto found = FBodies.find(key);
    return found == FBodies.end() ? nullptr : found->second;
}

void TAnswerCache::Keep(const std::string& key, std::shared_ptr<const std::string> body) {
    // Only the few shared pages are kept; the many host pages are not.
    if (FBodies.size() < 64) FBodies.emplace(key, std::move(body));
}

TAnswer Route(std::string_view method, std::string_view path, std::string_view page,
              const std::shared_ptr<const TStatusSnapshot>& snapshot, const history::THistory* history, double now,
              TAnswerCache& cache) {
    // The empty search keeps the index pages on the cached way.
    return Route(method, path, page, "", snapshot, history, now, cache);
}

TAnswer Route(std::string_view method, std::string_view path, std::string_view page, std::string_view search,
              const std::shared_ptr<const TStatusSnapshot>& snapshot, const history::THistory* history, double now,
              TAnswerCache& cache) {
    if (method != "GET" && method != "HEAD") return Plain(405, "Method not allowed.\n");
    // Held in a local for the whole call, because the lambdas below use the bare pointer; it is
    // null without a history.
    const std::shared_ptr<const std::vector<history::THostUptime>> uptimes = history ? history->Uptimes() : nullptr;

    // The key must tell apart everything render depends on besides the snapshot and the uptimes. A
    // page that uses now does not belong here.
    auto cached = [&](const std::string& key, const char* type, auto render) -> TAnswer {
        auto body = cache.Find(key, snapshot.get(), uptimes.get());
        if (!body) {
            body = std::make_shared<const std::string>(render());
            cache.Keep(key, body);
        }
        return {200, type, std::move(body)};
    };

    if (path == "/" || path == "/problems") {
        const std::size_t number = PageNumber(page);
        const TIndexView view{path == "/problems", search};
        // Searches are as many as their texts: rendered, never kept.
        if (!search.empty()) {
            return {200, Html, std::make_shared<const std::string>(IndexPage(*snapshot, uptimes.get(), number, view))};
        }
        // The path is part of the key, so "/?2" and "/problems?2" stay apart.
        return cached(std::string(path) + "?" + std::to_string(number), Html,
                      [&] { return IndexPage(*snapshot, uptimes.get(), number, view); });
    }
    if (path == "/metrics") {
        return cached("/metrics", Exposition, [&] { return metrics::MetricsExposition(snapshot->Metrics); });
    }
    if (path == "/api/v1/hosts") {
        return cached("/api/v1/hosts", Json, [&] { return HostsJson(*snapshot, uptimes.get()); });
    }
    constexpr std::string_view hostPage = "/host/";
    if (path.starts_with(hostPage)) {
        // No body means an unknown label, which becomes the 404 below.
        if (auto body = HostPage(*snapshot, path.substr(hostPage.size()), history, now)) {
            return {200, Html, std::make_shared<const std::string>(std::move(*body))};
        }
        return Plain(404, "No such host.\n");
    }
    constexpr std::string_view hostJson = "/api/v1/hosts/";
    if (path.starts_with(hostJson)) {
        if (auto body = HostJson(*snapshot, path.substr(hostJson.size()), history, now)) {
            return {200, Json, std::make_shared<const std::string>(std::move(*body))};
        }
        return Plain(404, "No such host.\n");
    }
    return Plain(404, "Not found.\n");
}

}  // namespace web
