// SPDX-License-Identifier: MIT
#include "alerts/HostRelations.h"

#include "settings/Shard.h"

#include <utility>

namespace alerts {

// Order matters: the shard's share is computed from relations over the whole list. The second
// Configure then renumbers the hosts to the share's indices, which maintenance copies, so it comes
// last. With a shard, maintenance keeps entries for labels outside the share without reporting
// them.
settings::TNameValueList ConfigureRelations(const settings::TSettings& settings,
                                            THostDependencies& dependencies,
                                            THostMaintenance& maintenance,
                                            const THostDependencies::TReporter& report) {
    settings::TNameValueList hosts = settings.Hosts;
    dependencies.Configure(settings.Parents, hosts, report);
    if (settings.Shard) {
        settings::TShardLists lists = settings::ShardLists(dependencies, *settings.Shard);
        hosts = std::move(lists.Hosts);
        dependencies.Configure(lists.Parents, hosts, report);
    }
    maintenance.Configure(settings.Maintenance, dependencies, report, settings.Shard.has_value());
    return hosts;
}

}  // namespace alerts
