// The page's state that more than one module reads or sets: the session,
// the app mode, the route on screen, the order screen's table and invoice,
// the discount chosen, the printer-setup detour and the customer-order
// notices. A screen imports the group it needs and reads and sets its
// fields by name; what only one module keeps stays in that module.
//
// Each group is a closed record: reading or setting a field it does not
// have throws ("No page state field: ..."), so a misspelt name fails where
// it is written instead of reading as nothing.
//
// A test build shows the groups to the browser tests as window.qdPageState
// (test/pages/test_hooks.js); no page module reaches them that way.

function record(what, fields) {
  const target = Object.seal({ ...fields });
  const check = (name) => {
    if (typeof name === "string" && !(name in target)) throw new Error(`No page state field: ${what}.${name}`);
  };
  return new Proxy(target, {
    get(t, name) {
      // JSON and promises look for these on any object they are handed.
      if (name !== "toJSON" && name !== "then") check(name);
      return t[name];
    },
    set(t, name, value) {
      check(name);
      t[name] = value;
      return true;
    },
  });
}

// The signed-in session: the back office's API address and token (from
// storage at the header's start, or from the login's answer), the
// restaurant's name, and the page's copy of the backend's app mode (0
// online, 1 offline with the internet back, 2 offline; cloud.js keeps it).
export const session = record("session", {
  ApiBasePath: null,
  ApiToken: null,
  restoName: "",
  appModeStatus: 1,
});

// The route on screen (the shell's router sets it), and whether the order
// and billing dialogs have all loaded (billing.js).
export const shell = record("shell", {
  pageName: null,
  billingScreensReady: false,
});

// The table and invoice the order screen has open, which the billing,
// discount and invoice-edit dialogs read as well. They change only through
// the transitions of order_state.js, which say who changes what; the order
// screen's own values live in `order` there.
export const orderScreen = record("orderScreen", {
  currentTableId: 0,
  currentSectionId: 0,
  currentTabType: 0,
  currentOrderType: 0,
  currentInvoiceId: 0,
  editInvoiceId: 0,
  editKotId: 0,
  editKotIndex: 0,
  editKotInstanceId: 0,
  savedRowCount: 0,
  currentPriceTemplateId: 0,
  menuItemIndex: {}, // menu item id -> the item
  tableList: [], // the tables of the floor plan or the counters, as last read
  pendingPreOrderIds: [], // online customer orders taken into the lines on screen
});

// The discount of the order or the bill on screen: its kind (0 none, 1
// flat, 2 percentage), the promotion code chosen and its terms.
export const discount = record("discount", {
  discountType: 0,
  appliedPromoId: 0,
  promoMode: 0, // 1 while a code is chosen
  promoDiscMode: 0, // the code's kind: 1 flat, 2 percentage
  promoDiscValue: 0,
  MaxDiscAmt: 0,
  MinBillAmt: 0,
});

// The action that waits for the printer settings to be saved once
// ("action|argument", print_setup.js), which Print Management replays.
export const printSetup = record("printSetup", {
  pendingPrintAction: null,
});

// The customer-order notices: the marker of the last poll and the ids of
// online orders already taken into a KOT, both kept in storage as well
// (the shell's start reads them back).
export const customerOrders = record("customerOrders", {
  PreOrderLST: 0,
  IgnorePreOrderIds: [],
});

// The kitchen display's switches as last read (kitchen.js, the dashboard).
export const kitchen = record("kitchen", {
  KDSSettings: null,
});

// Every group, for a test build to show to the browser tests.
export const pageState = Object.freeze({ session, shell, orderScreen, discount, printSetup, customerOrders, kitchen });
