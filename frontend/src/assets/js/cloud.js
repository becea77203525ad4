// The pages' own calls to the back office (form POSTs to its API address,
// with the bearer header, only while the app is online, each within a
// deadline) and the page's copy of the app mode that decides whether they
// go.
import { callApp, GetAppMode, succeeded } from "./app_methods.js";
import { session } from "./page_state.js";
import { storageGet } from "./storage.js";

let bearerInstalled = false;

// The bearer header goes only to requests for the back office's API
// address, never to any other.
export function installBearerHeader() {
  if (bearerInstalled) return;
  bearerInstalled = true;
  $.ajaxPrefilter((options, _original, xhr) => {
    const base = session.ApiBasePath;
    if (base && session.ApiToken && String(options.url).startsWith(base)) {
      xhr.setRequestHeader("Authorization", "Bearer " + session.ApiToken);
    }
  });
}

// The header's start, first step: the session values from storage (they
// outlive a reload of the page) and the bearer header for the back office's
// calls.
export function readSessionFromStorage() {
  session.ApiBasePath = storageGet("ApiBasePath");
  session.ApiToken = storageGet("ApiToken");
  session.restoName = storageGet("resto_name") || "";
  installBearerHeader();
}

// ---- The app mode ----

// The page's copy of the backend's mode (0 online, 1 offline with the
// internet back, 2 offline) is always the backend's last answer or push:
// `setAppMode` takes it from an answer's `app_mode`, and `readAppMode` asks
// GetAppMode. The header repaints its icon after either.
export function setAppMode(mode) {
  const m = Number(mode);
  if (!Number.isInteger(m)) return session.appModeStatus;
  session.appModeStatus = m;
  return m;
}

// GetAppMode; on success the page takes its `app_mode`. Answers the data of
// the answer, or null when the call failed (the mode then stays).
export async function readAppMode() {
  const r = await callApp(GetAppMode, [], { log: "GetAppMode failed:" });
  if (!succeeded(r) || !r.data) return null;
  setAppMode(r.data.app_mode);
  return r.data;
}

export const cloudSucceeded = (reply) => reply != null && (reply.status === 1 || reply.status === "1");

// How long a call of the pages waits for the back office's answer: the
// login's limit, the longest the counter waits for the back office while
// the cashier watches. The backend's 10 s suit its small pulls; these
// answers can be a whole day's bills (the sales list, Day End's figures)
// from a busy back office, and 30 s is still well inside the please-wait
// dialog's own 100 s.
const cloudDeadlineMs = 30000;

// The calls that change what the back office holds. One that timed out may
// have been done there all the same: a payment sent again could be paid
// twice, so it is never sent again by itself and the cashier is told to
// check first.
const changingCalls = new Set(["update_inv_rcpt", "edit_invoice", "end_the_day", "update_cust_order_done"]);

const timedOutText = (endpoint) =>
  changingCalls.has(endpoint)
    ? "The back office did not answer in time: it may have made the change all the same. Check before trying again."
    : "The back office did not answer in time. Please try again.";

// What a screen tells the cashier of a failed call: that the back office
// did not answer in time when so, else the screen's own text for a failed
// call (`otherwise`; none by default).
export const cloudFailureText = (e, otherwise = "") => (e && e.timedOut ? e.message : otherwise);

// POSTs form fields to ApiBasePath + endpoint and resolves with the JSON
// answer. Lists and records travel as one JSON text each. Only while the app
// is online (mode 0); otherwise the screens use App. A call the back office
// does not answer within the deadline fails, its message the cashier's
// (`timedOut` set).
export function cloudPost(endpoint, fields = {}) {
  if (session.appModeStatus !== 0) return Promise.reject(new Error("the back office is reached only online"));
  if (!session.ApiBasePath) return Promise.reject(new Error("no back office address"));
  const data = {};
  for (const [k, v] of Object.entries(fields)) data[k] = v !== null && typeof v === "object" ? JSON.stringify(v) : v;
  return new Promise((resolve, reject) => {
    $.ajax({ url: session.ApiBasePath + endpoint, method: "POST", data, dataType: "json", timeout: cloudDeadlineMs })
      .done(resolve)
      .fail((xhr, status, err) => {
        // The HTTP status (0 when none came) and the answer travel with the
        // error for the screens that tell failures apart by them.
        const timedOut = status === "timeout";
        const e = new Error(timedOut ? timedOutText(endpoint) : `${endpoint}: ${status}${err ? " " + err : ""}`);
        e.timedOut = timedOut;
        e.status = xhr.status;
        e.reply = xhr.responseJSON;
        reject(e);
      });
  });
}
