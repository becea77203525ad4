// The kitchen screens of the point of sale: the three kitchen display
// switches, the dine-in dashboard's kitchen delivery panel, and the marking
// of items delivered (or pending again) from the counter, which the kitchen
// display apps are told of.
//
// The switches are written in one transaction, so a failed save leaves the
// three as they were. Safe from any number of page-call tasks.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"
#include "backend/database/models/kds_settings.h"

namespace qd::app {

config::SendResponse SaveKDSSettings(AppContext& ctx, const models::KDSSettingStruct& settings);
config::SendResponse PendingKitchenKotItems(AppContext& ctx);
// `delivered` 0 puts the items back to pending; any other value delivers
// them.
config::SendResponse UpdateDeliveryItemStatus(AppContext& ctx, const std::vector<int64_t>& item_ids, int64_t delivered);

}  // namespace qd::app
