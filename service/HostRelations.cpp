// SPDX-License-Identifier: MIT
#include "service/HostRelations.h"

namespace service {

TNameValueList ConfigureRelations(const TSettings& settings, THostDependencies& dependencies,
                                  THostMaintenance& maintenance, const THostDependencies::TReporter& report) {
    TNameValueList hosts = settings.Hosts;
    // Configured with the whole list first, because ShardLists works from these dependencies; with
    // a shard they are then configured again from its own parents and hosts.
    dependencies.Configure(settings.Parents, hosts, report);
    if (settings.Shard) {
        TShardLists lists = ShardLists(dependencies, *settings.Shard);
        hosts = std::move(lists.Hosts);
        dependencies.Configure(lists.Parents, hosts, report);
    }
    // Last, so that maintenance is given the dependencies in their final state.
    maintenance.Configure(settings.Maintenance, dependencies, report, settings.Shard.has_value());
    return hosts;
}

}  // namespace service
