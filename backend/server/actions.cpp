#include "backend/server/dispatcher.h"
#include "backend/server/waiter_actions.h"

namespace qd::server {

// Every action the server answers, by number; the keep-alive (90) is the
// dispatcher's own. An action missing here is answered as unknown.
ActionTable DefaultActions() {
  ActionTable table;
  table[2] = handleAction2GetTables;
  table[3] = handleAction3AddKOT;
  table[4] = handleAction4GetTableOrder;
  table[5] = handleAction5CloseOrder;
  table[6] = handleAction6EditKOT;
  table[7] = handleAction7GetTableInvoice;
  table[8] = handleAction8Logout;
  table[9] = handleAction9GetCustomerDetails;
  table[10] = handleAction10GetCustomerOrder;
  table[11] = handleAction11SaveCustomerDetails;
  table[12] = handleAction12GenerateInvoice;
  return table;
}

}  // namespace qd::server
