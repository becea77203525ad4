// The online customer orders dialog: the orders of the last minutes that
// are not yet on a local invoice, the look-back window of those lists
// (config::custOrderMinutes, which the waiter app's own request uses too),
// and the count of new orders told to the waiter apps.
//
// Safe from any number of page-call tasks.
#pragma once

#include <cstdint>
#include <string>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"

namespace qd::app {

config::SendResponse NotifyCustomerOrder(AppContext& ctx, int64_t count);
config::SendResponse UpdateCustOrderMinAgo(int64_t minutes);
// `minutes` is a decimal integer text.
config::SendResponse GetCustomerOrder(AppContext& ctx, const std::string& minutes);

}  // namespace qd::app
