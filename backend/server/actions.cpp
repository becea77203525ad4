#include "backend/server/connect_actions.h"
#include "backend/server/dispatcher.h"
#include "backend/server/kitchen_actions.h"
#include "backend/server/waiter_actions.h"

namespace qd::server {

// Every action the server answers, by number; the keep-alive (90) is the
// dispatcher's own. An action missing here is answered as unknown. The two
// whose reply waits on the network (10, the back office's customer orders)
// or on a printer (6 prints the edited KOT before it removes an emptied
// invoice) run on the pool for slow steps; the others print and upload after
// their reply.
ActionTable DefaultActions() {
  ActionTable table;
  table[1] = handleAction1Connect;
  table[2] = handleAction2GetTables;
  table[3] = handleAction3AddKOT;
  table[4] = handleAction4GetTableOrder;
  table[5] = handleAction5CloseOrder;
  table[6] = {handleAction6EditKOT, Lane::Slow};
  table[7] = handleAction7GetTableInvoice;
  table[8] = handleAction8Logout;
  table[9] = handleAction9GetCustomerDetails;
  table[10] = {handleAction10GetCustomerOrder, Lane::Slow};
  table[11] = handleAction11SaveCustomerDetails;
  table[12] = handleAction12GenerateInvoice;
  table[51] = handleAction51GetKitchenPendingItems;
  table[52] = handleAction52GetKitchenDeliveredItems;
  table[53] = handleAction53GetKitchenDeletedItems;
  table[54] = handleAction54GetActiveItemsKotWise;
  table[55] = handleAction55UpdateKitchenItemStatus;
  table[56] = handleAction56ReprintKitchenKOT;
  return table;
}

}  // namespace qd::server
