// The page shell's top: the router with its login guard, the handlers of
// the page events `serverUpdate` and `appShutdown` (and those of
// `printFailed` and `reprintEnded`, from lost_prints.js), and the start of the shell. Only index.js imports it; the screens below it reach
// one another through the table of screen entry points (screens.js), never
// through this module, so no page module imports another in a circle. It
// puts nothing on the window: the modules hand one another what they share,
// and the browser tests' reach into the page comes with a test build only
// (test/pages/test_hooks.js).
//
// What loads where:
//   - screen modules that every signed-in route carries (the header, the
//     order and billing dialogs, the session, invoice sync, Print
//     Management, day end, captain, kitchen and customer-order dialogs) are
//     listed in `screenModules`; each puts its own markup into the page
//     (views/partials/*.html through `mountPartial`) and registers its entry
//     points when it loads. They all load before the first route opens;
//   - views (login, the two dashboards, the captain page) are the router's
//     `viewModules`, each loaded with its view file and started by its
//     `init`.
import { confirmLeavingOrder, dialogOpen, hideDialog, hideLoading, installDialogs, showDialog, showLoading } from "./dialogs.js";
import { parseIdList } from "./formats.js";
import { watchHost } from "./host_status.js";
import { installInputFilters } from "./input_filters.js";
import { askBeforeLeaving, leaveWithoutAsking, leavingDropsLines } from "./leaving.js";
import { onPrintFailed, onReprintEnded, startLostPrints } from "./lost_prints.js";
import { installDialogStacking, installKeyboard } from "./screen_stack.js";
import { clearPageStorage, restoType, storageGet } from "./storage.js";
import { callEntry, registerEntries } from "./screens.js";
import { customerOrders, shell } from "./page_state.js";

// Screen modules of every signed-in route, loaded in this order at start.
const screenModules = [
  ["header", () => import("./header.js")],
  ["order and billing dialogs", () => import("./billing.js")],
  ["session dialogs", () => import("./session.js")],
  ["invoice sync dialogs", () => import("./invoice_sync.js")],
  ["print management", () => import("./printers.js")],
  ["day end", () => import("./day_end.js")],
  ["captain devices", () => import("./captain_card.js")],
  ["kitchen display", () => import("./kitchen.js")],
  ["customer orders", () => import("./customer_orders.js")],
];

// The view modules that exist; a route whose module is not here has none.
const viewModules = {
  login: () => import("./login.js"),
  dashboard: () => import("./dashboard.js"),
  "dashboard-qsr": () => import("./dashboard-qsr.js"),
  captain: () => import("./captain.js"),
};

// ---- Router ----

// Loads and starts a view's module; answers the module.
async function startModule(name) {
  const m = await viewModules[name]();
  await m.init();
  return m;
}

export function currentRoute() {
  return window.location.hash.replace(/^#/, "") || "login";
}

async function openRoute(route) {
  shell.pageName = route;
  askBeforeLeaving();
  showLoading();
  try {
    const file = route === "dashboard" && restoType() === 2 ? "dashboard-qsr" : route;
    const res = await fetch(`views/${file}.html`, { cache: "no-store" });
    if (!res.ok) throw new Error("Failed to load view: " + route + ".html status: " + res.status);
    const view = await res.text(); // the page set's own markup
    if (route === "login") {
      $("#app-layout").addClass("d-none");
      $("#main-content").empty();
      $("#login-page-container").html(view).removeClass("d-none");
      localStorage.removeItem("authToken");
      clearPageStorage();
      await startModule("login");
      return;
    }
    if (!localStorage.getItem("authToken")) {
      window.location.hash = "#login";
      return;
    }
    $("#login-page-container").addClass("d-none").empty();
    $("#app-layout").removeClass("d-none");
    $("#main-content").html(view);
    if (route === "dashboard") {
      callEntry("initHeader");
      await startModule(restoType() === 2 ? "dashboard-qsr" : "dashboard");
    } else if (route === "captain") {
      callEntry("initHeader");
      await startModule("captain");
    } else {
      console.log("No specific script for page: " + route);
    }
  } catch (e) {
    console.error(e);
    $("#main-content")
      .empty()
      .append($("<div>").addClass("alert alert-danger").text("Error loading page: " + e.message + ". Please try again."));
    $("#app-layout").removeClass("d-none");
  } finally {
    hideLoading();
  }
}

// The browser's Back and Forward buttons, or an address typed in, change
// the route; one that would drop the order's unsaved lines asks first. The
// address goes back to the route on screen meanwhile (as a new history
// entry, so that Back asks again), and on to the new one once the cashier
// confirms. A reload or closing the page asks through the browser.
function onHashChange(e) {
  if (!leavingDropsLines()) {
    routerGuard();
    return;
  }
  const target = window.location.hash;
  window.history.pushState(null, "", e.oldURL);
  confirmLeavingOrder().then((leave) => {
    if (!leave) return;
    leaveWithoutAsking();
    window.location.hash = target;
  });
}

function onBeforeUnload(e) {
  if (!leavingDropsLines()) return;
  e.preventDefault();
  e.returnValue = "";
}

export function routerGuard() {
  const route = currentRoute();
  const signedIn = !!localStorage.getItem("authToken");
  if (!signedIn && route !== "login") {
    window.location.hash = "#login";
    return;
  }
  if (signedIn && route === "login") {
    window.location.hash = "#dashboard";
    return;
  }
  return openRoute(route);
}

// ---- Page events ----

export function onServerUpdate(t) {
  const action = t && t.action != null ? String(t.action) : "0";
  const page = shell.pageName;
  switch (action) {
    case "1":
    case "8": {
      if (page === "captain") {
        callEntry("initCaptain");
      } else if (page === "dashboard" && restoType() !== 2) {
        // The captain card is the dine-in dashboard's.
        callEntry("renderCaptainList");
        if (dialogOpen("#captainDetailsModal") || dialogOpen("#captainDetailsConnectedModal")) {
          const id = Number(t.user_id);
          if (Number.isInteger(id) && id !== 0) callEntry("getCaptainDetailsModal", id);
          else hideDialog("#captainDetailsModal, #captainDetailsConnectedModal");
        }
      }
      break;
    }
    case "3":
    case "5":
    case "6":
    case "11":
    case "12":
      if (page === "dashboard") callEntry("fetchTables");
      break;
    case "55":
      if (page === "dashboard" && restoType() !== 2) callEntry("fetchPendingKitchenKots");
      break;
    case "E041":
      if (page === "dashboard" || page === "captain") showDialog("#socketErrorAlert");
      break;
    case "SKT200":
      if (page === "dashboard") {
        hideLoading();
        hideDialog("#socketErrorAlert");
      }
      break;
    default:
      break;
  }
}

export function onAppShutdown() {
  leaveWithoutAsking();
  clearPageStorage();
  console.log("Received appShutdown event");
  window.location.hash = "#login";
}

// ---- Start ----

// Each screen module in turn; one that fails to load is reported and the
// others still load (the page stays usable without it).
async function loadScreens() {
  for (const [what, load] of screenModules) {
    try {
      await load();
    } catch (e) {
      console.error(`The ${what} did not load:`, e);
    }
  }
}

export async function startPageShell() {
  dayjs.extend(dayjs_plugin_relativeTime);
  // The customer-order notices' marker and ids outlive a reload.
  customerOrders.PreOrderLST = storageGet("PreOrderLST") || 0;
  customerOrders.IgnorePreOrderIds = parseIdList(storageGet("IgnorePreOrderIds"));
  installDialogs();
  installDialogStacking();
  installKeyboard();
  installInputFilters();
  watchHost();
  startLostPrints();
  // A screen that changed what the route shows (the day end's new business
  // date) opens the current route again: its view and start run afresh.
  registerEntries({ reopenRoute: () => routerGuard() });
  $(".setup-logout-btn").on("click", () => callEntry("logoutBtn"));
  await loadScreens();
  window.addEventListener("hashchange", onHashChange);
  window.addEventListener("beforeunload", onBeforeUnload);
  QorvelBridge.on("appShutdown", onAppShutdown);
  QorvelBridge.on("serverUpdate", onServerUpdate);
  QorvelBridge.on("printFailed", onPrintFailed);
  QorvelBridge.on("reprintEnded", onReprintEnded);
  $(() => {
    routerGuard();
    callEntry("checkAppVersionPrompt");
  });
}
