/*
 * Answers the customer order page calls. Two of them write the same look-back minutes, so the
 * latest call sets the window for every reader of it.
 */
#include "backend/app/customer_order_methods.h"

#include <fmt/format.h>

#include "backend/api/account.h"
#include "backend/app/companions.h"
#include "backend/app/page_answers.h"
#include "backend/config/customer_orders.h"
#include "backend/core/strings.h"

namespace qd::app {

config::SendResponse NotifyCustomerOrder(AppContext& ctx, int64_t count) {
  // No waiter app can listen while the server is down.
  if (ctx.companions->Running()) ctx.companions->NotifyCaptainsOfCustomerOrderUpdate(count);
  return Succeeded({}, "Succeffully send notify");
}

config::SendResponse UpdateCustOrderMinAgo(int64_t minutes) {
  config::custOrderMinutes.store(minutes);
  return Succeeded({}, "Succeffully update cutomer order Time");
}

config::SendResponse GetCustomerOrder(AppContext& ctx, const std::string& minutes) {
  // Parsed before anything is changed: a text such as "abc" leaves the stored window as it was.
  std::optional<int64_t> window = ParseInt64(minutes);
  if (!window) {
    return Failed("Invalid minute parameter", Error(fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", minutes)));
  }
  // Stored before the fetch, so the new window stays even when the store or the fetch fails.
  config::custOrderMinutes.store(*window);
  auto db = OpenStore(ctx);
  // A failed open takes the same error path as a failed fetch.
  Result<ValueList> orders = db.ok() ? api::GetCustomerOrder(**db, minutes) : Result<ValueList>(db.error());
  if (!orders.ok()) return Failed("Failed to fetch customer orders", orders.error());
  // An empty list is sent as null, not as an empty array.
  return Succeeded({{"orders", orders->empty() ? Value() : Value(std::move(*orders))}},
                   "Successfully retrieved customer orders");
}

}  // namespace qd::app
