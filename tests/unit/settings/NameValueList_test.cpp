// SPDX-License-Identifier: MIT
// The name-value list's look-up by name without regard to case, through
// replacements, removals and growth, with and without room made first.
#include "settings/NameValueList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using settings::TNameValueList;

std::vector<std::string> Names(const TNameValueList& list) {
    std::vector<std::string> names;
    for (const TNameValueList::Entry& entry : list) names.push_back(entry.name);
    return names;
}

TEST(NameValueList, NamesAreFoundInAnyCaseAndKeepTheirPlaceThroughReplaceAndRemove) {
    TNameValueList list;
    list.SetValue("lo", "127.0.0.1");
    list.SetValue("Gateway", "192.0.2.1");
    list.SetValue("dns", "192.0.2.53");
    list.SetValue("GATEWAY", "192.0.2.254");  // replaces in place, in the new spelling
    EXPECT_EQ(Names(list), (std::vector<std::string>{"lo", "GATEWAY", "dns"}));
    EXPECT_EQ(list.Value("gateway"), "192.0.2.254");
    list.SetValue("LO", "");  // removes; the places after it move down
    EXPECT_EQ(Names(list), (std::vector<std::string>{"GATEWAY", "dns"}));
    struct TCase {
        const char* Name;
        std::optional<std::size_t> Index;
    };
    for (const TCase& c : {TCase{"gateway", 0}, TCase{"DNS", 1}, TCase{"lo", std::nullopt}, TCase{"dns ", std::nullopt},
                           TCase{"", std::nullopt}}) {
        EXPECT_EQ(list.IndexOfName(c.Name), c.Index) << c.Name;
    }
    list.SetValue("nobody", "");  // removing what is not there changes nothing
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(TNameValueList().IndexOfName("lo"), std::nullopt);
}

TEST(NameValueList, EveryNameOfALongListIsFoundWhetherRoomWasMadeOrNot) {
    for (const bool reserved : {false, true}) {
        TNameValueList list;
        constexpr std::size_t Count = 5000;
        if (reserved) list.Reserve(Count);
        for (std::size_t i = 0; i < Count; ++i) list.SetValue("host" + std::to_string(i), std::to_string(i));
        // Every tenth one removed, from the end so the others' places are known.
        for (std::size_t i = Count; i-- > 0;) {
            if (i % 10 == 0) list.SetValue("HOST" + std::to_string(i), "");
        }
        ASSERT_EQ(list.Count(), Count - Count / 10);
        std::size_t place = 0;
        for (std::size_t i = 0; i < Count; ++i) {
            const auto found = list.IndexOfName("Host" + std::to_string(i));
            if (i % 10 == 0) {
                EXPECT_EQ(found, std::nullopt) << i;
            } else {
                ASSERT_EQ(found, place) << i << (reserved ? " reserved" : "");
                EXPECT_EQ(list[place].value, std::to_string(i));
                ++place;
            }
        }
    }
}

}  // namespace
