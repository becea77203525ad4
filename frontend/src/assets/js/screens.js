// The table of screen entry points: the one way a module of the pages
// reaches a function of another screen (the router starting the header, a
// dialog refreshing the floor plan, the billing screen opening the kitchen's
// pending deliveries, a payment reading the sales list again). A module
// imports only the helpers below the screens and the parts it is built of
// (a dashboard its order screen, the order screen its customization
// dialog); whatever else it calls, it calls through this table, where each
// screen registers the functions other modules call.
//
// How a screen registers:
//   import { registerEntries } from "./screens.js";
//   registerEntries({ openKDSSettingsModel, fetchPendingKitchenKots });
// once its markup is in the page: at the module's load for a screen that
// belongs to every route (the header, the dialogs), in its `init` for a view
// that another view replaces under the same names (the two dashboards both
// register `fetchTables`). A later registration of a name replaces the
// earlier one.
//
// How a module calls one:
//   callEntry("fetchTables");            // runs it, answers what it answers
//   entry("openRcptModalLocal")(id);      // the function itself
// A name that nothing registered is an error in the console ("No screen
// entry point ...") and fails the browser tests, which watch for that
// line; it never passes in silence. A static test also checks that every
// name looked up in the page modules is registered.

const registered = new Map(); // name -> the function a screen registered

export const missingEntryText = "No screen entry point registered: ";

const isName = (name) => typeof name === "string" && name !== "";

function put(table, entries, what) {
  for (const [name, fn] of Object.entries(entries || {})) {
    if (typeof fn !== "function") {
      console.error(`${what} ${name} is not a function`);
      continue;
    }
    table.set(name, fn);
  }
}

// Registers a screen's entry points: {name: function}.
export function registerEntries(entries) {
  put(registered, entries, "Screen entry point");
}

// The function registered under `name`, else a function that reports the
// missing name each time it is called (and answers undefined).
export function entry(name) {
  const fn = registered.get(name);
  if (fn) return fn;
  return () => {
    console.error(missingEntryText + (isName(name) ? name : String(name)));
    return undefined;
  };
}

export function callEntry(name, ...args) {
  return entry(name)(...args);
}

// Whether a screen provides `name`.
export function hasEntry(name) {
  return registered.has(name);
}

// The names a screen registered (for the tests and the console).
export function registeredNames() {
  return [...registered.keys()].sort();
}
