// The table of screen entry points: the one way a module of the pages
// reaches a function of another screen (the router starting the header, a
// dialog refreshing the floor plan, the billing screen opening the kitchen's
// pending deliveries). Screens never import each other; they export their
// functions and register the ones other modules call here.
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
// name looked up in the page modules is registered or waiting (below).
//
// Screens not built yet: interim.js declares, in one place, what the page
// does meanwhile for each of their entry points (the printer-setup toast,
// nothing). A screen that registers its entry
// point replaces that behaviour; delete its line from interim.js then.

const registered = new Map(); // name -> the function a screen registered
const waiting = new Map(); // name -> what the page does until its screen is built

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

// The interim behaviour of entry points whose screens are not built yet.
// Only interim.js calls this.
export function waitingEntries(entries) {
  put(waiting, entries, "Interim entry point");
}

// The function registered under `name`, else its interim behaviour, else a
// function that reports the missing name each time it is called (and
// answers undefined).
export function entry(name) {
  const fn = registered.get(name) || waiting.get(name);
  if (fn) return fn;
  return () => {
    console.error(missingEntryText + (isName(name) ? name : String(name)));
    return undefined;
  };
}

export function callEntry(name, ...args) {
  return entry(name)(...args);
}

// Whether a screen (not the interim table) provides `name`.
export function hasEntry(name) {
  return registered.has(name);
}

// The names a screen registered, and those still on their interim
// behaviour (for the tests and the console).
export function registeredNames() {
  return [...registered.keys()].sort();
}

export function waitingNames() {
  return [...waiting.keys()].filter((n) => !registered.has(n)).sort();
}
