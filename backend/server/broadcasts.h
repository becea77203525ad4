// The pushes that tell the connected companion apps to reload: each is sent
// unasked to every client of one product in the server's registry through
// SendToProduct.
// With no client of that product (or while the server is stopped) only
// "No clients connected for product ID %d." is logged. Nothing is retried
// and nothing reports back.
//
// Callable from any task at any time; they never block on a client.
#pragma once

#include <cstdint>

#include "backend/server/registry.h"

namespace qd::server {

// Whether a push that still waits, unsent, in an app's queue is queued once
// more. The follow-ups of the apps' own writes come many at a time (twenty
// waiters saving at once, each save a push to every app): for them the push
// that waits is enough, the app reloads once for all the changes before it.
enum class Repeat { Always, UnlessWaiting };

// "100" to the waiter apps: tables changed.
void NotifyCaptainsOfTableUpdate(const ConnectionManager& registry, Repeat repeat = Repeat::Always);
// "101" to the waiter apps with {"count_co": count} new online orders.
void NotifyCaptainsOfCustomerOrderUpdate(const ConnectionManager& registry, int64_t count);
// "57" to the kitchen display apps: kitchen items changed.
void NotifyCaptainsOfKitchenItemUpdate(const ConnectionManager& registry, Repeat repeat = Repeat::Always);
// "8" to the waiter apps: the point of sale logged out.
void NotifyCaptainsOfLogoutUpdate(const ConnectionManager& registry);

}  // namespace qd::server
