// SPDX-License-Identifier: MIT
// Which answer a request gets (status, type, body) without a server, and
// which rendered answers the cache keeps for one snapshot.
#include "web/Pages.h"
#include "web/Routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

// Calls web::Route directly with a snapshot of one host and checks the status, content type and
// body it returns. The first test gives each request its own cache, so a row depends on nothing
// before it. The second shares one cache and compares the body pointers: the same pointer means
// the rendered answer was reused, a different one that it was rendered anew.
constexpr std::string_view Html = "text/html; charset=utf-8";
constexpr std::string_view Json = "application/json";
constexpr std::string_view Plain = "text/plain; charset=utf-8";
constexpr std::string_view Exposition = "text/plain; version=0.0.4; charset=utf-8";

// Order and ByLabel hold positions in Hosts, so their 0 must point at the host pushed here. Each
// call makes a separate object with equal contents, which the cache test needs to tell a new
// snapshot from changed data.
std::shared_ptr<const web::TStatusSnapshot> Snapshot() {
    auto snapshot = std::make_shared<web::TStatusSnapshot>();
    web::TStatusHost host;
    host.Label = "gateway";
    host.Address = "127.0.0.1";
    host.State = history::TVerdict::Answered;
    snapshot->Hosts.push_back(host);
    snapshot->Order.push_back(0);
    snapshot->ByLabel.emplace("gateway", 0);
    return snapshot;
}

TEST(Route, EachPathGetsItsAnswer) {
    struct Case {
        std::string_view Method, Path;
        unsigned Status;
        std::string_view Type;
        std::string_view Body;  // the whole body where it is fixed, else empty
    };
    // Methods are matched by exact case, so "get" is refused with 405. An unknown label and an
    // unknown path both give 404 but with different texts, and "/host" without a label counts as
    // an unknown path.
    const Case cases[] = {
        {"GET", "/", 200, Html, ""},
        {"HEAD", "/", 200, Html, ""},
        {"GET", "/problems", 200, Html, ""},
        {"GET", "/metrics", 200, Exposition, ""},
        {"GET", "/api/v1/hosts", 200, Json, ""},
        {"GET", "/host/gateway", 200, Html, ""},
        {"GET", "/api/v1/hosts/gateway", 200, Json, ""},
        {"GET", "/host/elsewhere", 404, Plain, "No such host.\n"},
        {"GET", "/api/v1/hosts/elsewhere", 404, Plain, "No such host.\n"},
        {"GET", "/nothing", 404, Plain, "Not found.\n"},
        {"GET", "/host", 404, Plain, "Not found.\n"},
        {"POST", "/", 405, Plain, "Method not allowed.\n"},
        {"PUT", "/metrics", 405, Plain, "Method not allowed.\n"},
        {"get", "/", 405, Plain, "Method not allowed.\n"},
    };
    const auto snapshot = Snapshot();
    for (const Case& c : cases) {
        web::TAnswerCache cache;
        const web::TAnswer answer = web::Route(c.Method, c.Path, "", snapshot, nullptr, 0, cache);
        EXPECT_EQ(answer.Status, c.Status) << c.Method << " " << c.Path;
        EXPECT_EQ(answer.ContentType, c.Type) << c.Method << " " << c.Path;
        // Fatal, because the checks below dereference the body.
        ASSERT_TRUE(answer.Body) << c.Method << " " << c.Path;
        if (!c.Body.empty()) {
            EXPECT_EQ(*answer.Body, c.Body) << c.Method << " " << c.Path;
        } else {
            EXPECT_FALSE(answer.Body->empty()) << c.Method << " " << c.Path;
        }
    }
}

TEST(Route, TheSharedPagesAreRenderedOncePerSnapshot) {
    web::TAnswerCache cache;
    const auto first = Snapshot();
    const web::TAnswer index = web::Route("GET", "/", "", first, nullptr, 0, cache);
    // HEAD gets the very body that GET rendered, so both share one cache entry.
    EXPECT_EQ(web::Route("HEAD", "/", "", first, nullptr, 0, cache).Body, index.Body);
    EXPECT_NE(web::Route("GET", "/", "2", first, nullptr, 0, cache).Body, index.Body);
    // A search is rendered every time, never kept.
    const web::TAnswer search = web::Route("GET", "/", "", "gate", first, nullptr, 0, cache);
    EXPECT_NE(web::Route("GET", "/", "", "gate", first, nullptr, 0, cache).Body, search.Body);
    // A new snapshot renders again.
    const auto second = Snapshot();
    const web::TAnswer again = web::Route("GET", "/", "", second, nullptr, 0, cache);
    // The pointers differ while the texts are equal: the cache goes by the snapshot object, not by
    // its contents.
    EXPECT_NE(again.Body, index.Body);
    EXPECT_EQ(*again.Body, *index.Body);
}

}  // namespace
