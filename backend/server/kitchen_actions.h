// The kitchen display app's actions: 51 the undelivered items with the ids
// edited and removed since the last poll, 52 the delivered items, 53 the
// removed items, 54 the items by KOT, 55 mark items delivered or pending
// again, 56 print a KOT again. Each is an action handler of the dispatcher
// (dispatcher.h); none looks at the connection's product.
//
// Every handler starts with the session-row check and answers
// SessionRefused() when it fails (no last_sync write then). The reads
// stamp the session's last_sync after a successful read and answer a store
// failure with a fixed text ("0", ss false); 55 and 56 stamp it once the
// check passed. A failed stamp is only logged.
//
// 55 and 56 write their marks, last_sync and the request's msgId on one
// order transaction (CommitAction, waiter_actions.h): when that cannot
// begin, record the id or commit, nothing is written and the answer is
// "99" with ss false, for the app to send again.
//
// 55 answers ss true also when its update failed ({"status": false,
// "message"}), so its msgId is recorded and a resend with it is not run
// again; an app retries a failed update with a new msgId. Ids written before
// a failing one stay written. The deliverer recorded is the user who
// marked the lines: the app's own, as the connection's connect set it (not
// the envelope's `ui`), never the user logged in at the point of sale.
//
// 56 answers success whatever the printing does, and prints after its
// reply once its commit went through: its failures are logged, and a
// kot_id that names no KOT prints nothing.
//
// Thread-safety: called from any number of connection tasks at once; they
// share only the store.
#pragma once

#include "backend/server/dispatcher.h"

namespace qd::server {

OutgoingMessage handleAction51GetKitchenPendingItems(const ActionRequest& r);
OutgoingMessage handleAction52GetKitchenDeliveredItems(const ActionRequest& r);
OutgoingMessage handleAction53GetKitchenDeletedItems(const ActionRequest& r);
OutgoingMessage handleAction54GetActiveItemsKotWise(const ActionRequest& r);
OutgoingMessage handleAction55UpdateKitchenItemStatus(const ActionRequest& r);
OutgoingMessage handleAction56ReprintKitchenKOT(const ActionRequest& r);

}  // namespace qd::server
