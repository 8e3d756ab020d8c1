// SPDX-License-Identifier: MIT
#pragma once
// Which answer a request gets: method and path in, status, type and body
// out. Nothing here knows HTTP's wire format; the server carries it.
#include "history/History.h"
#include "web/StatusSnapshot.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace web {

struct TAnswer {
    unsigned Status = 200;
    const char* ContentType = "text/plain; charset=utf-8";
    std::shared_ptr<const std::string> Body;
};

// Rendered answers kept for one snapshot (and one set of uptime figures),
// so that a burst of requests renders each page once. Used by the server's
// one thread only.
class TAnswerCache {
public:
    std::shared_ptr<const std::string> Find(const std::string& key, const void* snapshot, const void* uptimes);
    void Keep(const std::string& key, std::shared_ptr<const std::string> body);

private:
    const void* FSnapshot = nullptr;
    const void* FUptimes = nullptr;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> FBodies;
};

// path: already percent-decoded; page: the `page` argument of `/`, if any;
// search: its `q` argument (hosts whose label or address holds it).
TAnswer Route(std::string_view method, std::string_view path, std::string_view page, std::string_view search,
              const std::shared_ptr<const TStatusSnapshot>& snapshot, const history::THistory* history, double now,
              TAnswerCache& cache);
TAnswer Route(std::string_view method, std::string_view path, std::string_view page,
              const std::shared_ptr<const TStatusSnapshot>& snapshot, const history::THistory* history, double now,
              TAnswerCache& cache);

}  // namespace web
