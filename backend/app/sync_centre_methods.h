// The data sync centre: how many rows of each kind of master data the store
// holds, when each kind was last pulled, and a fresh pull of the kinds the
// user chose, without logging out.
//
// The kinds are handled one after another in a fixed order (tables and
// sections, menu, promotions, staff users, receipt channels); a failure
// ends only its own kind. Tables and sections are replaced only while no
// order is open or awaiting payment, and the check, the clearing and the
// refill are one immediate transaction: an order cannot open in between,
// and a failed refill leaves the tables the store had.
//
// The methods work on the context's store and read the connectivity and pull
// caches when they run; safe from any number of page-call tasks.
#pragma once

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"
#include "backend/core/value.h"

namespace qd::app {

// The eight row counts (sections, tables, categories, items, promos,
// price_templates, users_total, rcpt_channels_total); a count that cannot
// be taken is 0.
ValueMap dataSyncCounts(AppContext& ctx);

config::SendResponse GetDataSyncCenterStatus(AppContext& ctx);
// One flag per kind, in the order above.
config::SendResponse SyncMasterData(AppContext& ctx, bool tables_sections, bool menu, bool promo, bool users, bool rcpt_channels);

}  // namespace qd::app
