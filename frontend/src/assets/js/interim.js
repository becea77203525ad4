// What the page does, for now, where a screen it calls is not built yet:
// each entry point below is looked up in the table of screen entry points
// (screens.js) like any other and answers with this interim behaviour until
// its screen registers the real one. Whoever builds a screen registers its
// entry points from the screen's module and deletes their lines here; the
// tests' list of names still waiting shrinks with them.
import { waitingEntries } from "./screens.js";
import { toast } from "./shared.js";

const nothing = () => undefined;

waitingEntries({
  // Captain devices.
  renderCaptainList: nothing,
  getCaptainDetailsModal: nothing,
  initCaptain: nothing,

  // Kitchen display: billing refused for undelivered items names them in a
  // toast instead of the pending-deliveries dialog.
  openKDSSettingsModel: nothing,
  applyKDSScreenVisibility: nothing,
  fetchPendingKitchenKots: nothing,
  showPendingDeliveries: (items) => {
    const index = window.menuItemIndex || {};
    const names = (Array.isArray(items) ? items : [])
      .map((i) => (i.item_name != null ? i.item_name : (index[parseInt(i.item_id, 10) || 0] || {}).item_name))
      .map((n) => (n == null ? "" : String(n)))
      .join(", ");
    toast("error", "Items not yet delivered: " + names);
  },

  // Customer orders.
  openCustomerOrders: nothing,
  fetchCustmorOrderNoty: nothing,
  renderPlaceOrderContainer: nothing,
  addCustOrderToTableOrder: nothing,
});
