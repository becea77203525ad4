// The online customer orders dialog: the orders of the last minutes that
// are not yet on a local invoice, the look-back window of those lists
// (config::custOrderMinutes, which the waiter app's own request uses too),
// and the count of new orders told to the waiter apps.
//
// Safe from any number of page-call tasks.
#pragma once

#include <cstdint>
#include <string>

#include "backend/app/bridge.h"
#include "backend/app/seams.h"
#include "backend/config/send_response.h"

namespace qd::app {

config::SendResponse NotifyCustomerOrder(LanServer& lan, int64_t count);
config::SendResponse UpdateCustOrderMinAgo(int64_t minutes);
// `minutes` is a decimal integer text.
config::SendResponse GetCustomerOrder(const std::string& minutes);

void BindCustomerOrderMethods(BridgeRegistry& registry, std::shared_ptr<LanServer> lan);

}  // namespace qd::app
