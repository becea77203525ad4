// The page storage: the session's token in the window's session storage,
// every other key in local storage (both cleared at every login, but for
// the warnings of lost prints), and the
// restaurant's kind as stored at the login.

// The one storage key kept for the window's session only.
const sessionKeys = new Set(["ApiToken"]);

export function storageSet(key, value) {
  (sessionKeys.has(key) ? sessionStorage : localStorage).setItem(key, value == null ? "" : String(value));
}

export function storageGet(key) {
  return (sessionKeys.has(key) ? sessionStorage : localStorage).getItem(key);
}

// A stored JSON text, or `fallback` when absent or unreadable.
export function storageJson(key, fallback = null) {
  try {
    const v = JSON.parse(storageGet(key));
    return v == null ? fallback : v;
  } catch {
    return fallback;
  }
}

// The warnings of the prints that did not go out (lost_prints.js) outlive
// the clearing: each stays until the cashier dismisses it, also when it came
// while the login that clears the storage was answering.
const keptKeys = ["LostPrints"];

export function clearPageStorage() {
  const kept = keptKeys.map((k) => [k, localStorage.getItem(k)]);
  localStorage.clear();
  sessionStorage.clear();
  for (const [k, v] of kept) if (v !== null) localStorage.setItem(k, v);
}

export function restoType() {
  const t = parseInt(localStorage.getItem("resto_type"), 10);
  return Number.isFinite(t) && t !== 0 ? t : 1;
}
