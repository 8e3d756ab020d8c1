// SPDX-License-Identifier: MIT
#pragma once
// The relations a reading's lists make: [Parents] over the whole host list,
// the shard's share of it with the relations it keeps, and [Maintenance]
// over those. The start, a reload and -check take them the same way.
#include "alerts/HostDependencies.h"
#include "alerts/HostMaintenance.h"
#include "settings/Settings.h"

namespace alerts {

// Configures dependencies and maintenance; what they report goes to report.
// Returns the hosts pinged: the whole list, or the shard's share of it.
settings::TNameValueList ConfigureRelations(const settings::TSettings& settings,
                                            THostDependencies& dependencies,
                                            THostMaintenance& maintenance,
                                            const THostDependencies::TReporter& report);

}  // namespace alerts
