#include "backend/server/connect_actions.h"
#include "backend/server/dispatcher.h"
#include "backend/server/kitchen_actions.h"

namespace qd::server {

// Every action the server answers, by number; the keep-alive (90) is the
// dispatcher's own. An action missing here is answered as unknown.
ActionTable DefaultActions() {
  ActionTable table;
  table[1] = handleAction1Connect;
  table[51] = handleAction51GetKitchenPendingItems;
  table[52] = handleAction52GetKitchenDeliveredItems;
  table[53] = handleAction53GetKitchenDeletedItems;
  table[54] = handleAction54GetActiveItemsKotWise;
  table[55] = handleAction55UpdateKitchenItemStatus;
  table[56] = handleAction56ReprintKitchenKOT;
  return table;
}

}  // namespace qd::server
