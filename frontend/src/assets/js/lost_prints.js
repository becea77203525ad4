// The warnings of the KOTs and bills that did not print (the page event
// `printFailed`). Their order is saved; what is lost is the paper, and a KOT
// the kitchen never gets is a dish never cooked. So a warning is not a
// toast that a later toast replaces or a timer takes away: each stays in
// an area of its own until the cashier dismisses it, also through a reload
// the page makes itself (a data sync of the tables). The newest is on top;
// past `kept` warnings the oldest give way to one line that counts them, so
// that a printer that is off for a whole evening does not fill the screen.
// Texts are set as text: a printer's name comes from the store.
//
// Each warning offers Reprint, which prints that KOT or bill again on its
// printer: a KOT on the printer profiles it did not print on (all of those
// enabled when none was set up), through PrintKot, or, once its bill has
// gone to the back office and left this computer, PrintOnlineKot on the
// back office's copy; a bill through PrintInvoice, of this computer's copy
// or the back office's. The answer only says the tickets were laid out:
// the warning goes once every reprint has ended on its printer (the event
// `reprintEnded`), and says so and stays when one did not print (its
// `printFailed` then comes first, and is told in this warning, not as a new
// one).
import { GetKotPrinterProfiles, GetSyncStatusDetail, messageOf, PrintInvoice, PrintKot, PrintOnlineKot, succeeded } from "./app_methods.js";
import { toast } from "./dialogs.js";
import { storageJson, storageSet } from "./storage.js";

const kept = 5;
const storageKey = "LostPrints";

// The warnings on screen, newest first, each with its number (the key of
// its element), its text and what it is about (`subject`: kind, id, number,
// table, bill, and the profiles and printers that did not print it; none on
// a warning kept by an earlier version); `dropped` counts the oldest that
// gave way.
let warnings = [];
let dropped = 0;
let lastNumber = 0;

const area = () => $("#lost-prints");

// Nothing to keep leaves no key: the page storage is empty again once the
// cashier has dismissed every warning.
function save() {
  if (warnings.length === 0 && dropped === 0) localStorage.removeItem(storageKey);
  else storageSet(storageKey, JSON.stringify({ warnings, dropped }));
}

function warningElement(n, text, reprintable = false) {
  const textId = "lost-print-text-" + n;
  const dismissButton = $("<button>")
    .attr({ type: "button", "aria-label": "Dismiss", "aria-describedby": textId, title: "Dismiss" })
    .addClass("lost-print-dismiss")
    .append($("<span>").addClass("material-icons").attr("aria-hidden", "true").text("close"))
    .on("click", () => dismiss(n));
  const body = $("<div>").addClass("lost-print-body").append($("<p>").addClass("lost-print-text").attr("id", textId).text(text));
  const reprintButton = [];
  if (reprintable) {
    // Empty, the status takes no room; filled, it is read out.
    body.append($("<p>").addClass("lost-print-status").attr({ id: "lost-print-status-" + n, role: "status" }));
    reprintButton.push(
      $("<button>")
        .attr({ type: "button", "aria-describedby": textId })
        .addClass("btn btn-sm lost-print-reprint")
        .text("Reprint")
        .on("click", () => reprint(n)),
    );
  }
  return $("<div>")
    .addClass("lost-print")
    .attr("data-lost-print", n)
    .append($("<span>").addClass("material-icons lost-print-icon").attr("aria-hidden", "true").text("warning"), body, ...reprintButton, dismissButton);
}

const drawn = (w) => warningElement(w.n, w.text, !!w.subject);

function droppedText() {
  const one = dropped === 1;
  return `${dropped} earlier ${one ? "print" : "prints"} that did not go out ${one ? "is" : "are"} not listed here: reprint from the order screen or the sales list.`;
}

// The counting line, at the oldest end, while some gave way.
function drawDropped() {
  const line = area().children(".lost-print[data-lost-print='dropped']");
  if (dropped === 0) line.remove();
  else if (line.length) line.find(".lost-print-text").text(droppedText());
  else area().append(warningElement("dropped", droppedText()));
}

// Dismissing one leaves the others as they are; the keyboard goes on to
// the warning below it (or above, for the last), not back to the page's top.
function dismiss(n) {
  if (n === "dropped") dropped = 0;
  else warnings = warnings.filter((w) => w.n !== n);
  endReprint(n);
  save();
  const element = area().children(`.lost-print[data-lost-print='${n}']`);
  const hadFocus = element[0] && element[0].contains(document.activeElement);
  const next = element.next(".lost-print").length ? element.next(".lost-print") : element.prev(".lost-print");
  element.remove();
  if (hadFocus && next.length) next.find(".lost-print-dismiss").trigger("focus");
}

// Adds one warning per print ({text, subject}), in the order they came;
// only the new ones are alerts, so that a screen reader tells each once.
function addLostPrints(prints) {
  const fresh = prints.map(({ text, subject }) => ({ n: ++lastNumber, text, subject })).reverse();
  warnings = [...fresh, ...warnings];
  const gone = warnings.splice(kept);
  dropped += gone.length;
  save();
  const box = area();
  box.children(".lost-print[role='alert']").removeAttr("role");
  for (const w of gone) {
    endReprint(w.n);
    box.children(`.lost-print[data-lost-print='${w.n}']`).remove();
  }
  box.prepend(fresh.filter((w) => !gone.includes(w)).map((w) => drawn(w).attr("role", "alert")));
  drawDropped();
}

// Draws the warnings kept through a reload again (as they were, not as new
// alerts). Escape on a warning dismisses it rather than walking the screen
// back behind it.
export function startLostPrints() {
  area().on("keydown", ".lost-print", function (e) {
    if (e.key !== "Escape") return;
    e.stopPropagation();
    const n = $(this).attr("data-lost-print");
    dismiss(n === "dropped" ? n : Number(n));
  });
  const stored = storageJson(storageKey, {});
  const valid = (w) => w && Number.isInteger(w.n) && typeof w.text === "string";
  warnings = Array.isArray(stored.warnings) ? stored.warnings.filter(valid).slice(0, kept).map((w) => ({ ...w, subject: subjectOf(w.subject) })) : [];
  dropped = Number.isInteger(stored.dropped) && stored.dropped > 0 ? stored.dropped : 0;
  lastNumber = warnings.reduce((m, w) => Math.max(m, w.n), 0);
  area().empty().append(warnings.map(drawn));
  drawDropped();
}

// ---- The page event ----

// The prints of one order fail together (one event per printer): those
// that arrive within a moment are told together, one warning per KOT or
// bill with its printers. Past `arrivingAtMost` in one moment, the others
// are only counted.
const arrivingAtMost = 100;
const arriving = [];
let arrivingTimer = null;
let arrivingOver = 0;

// The causes of a print that may have reached its printer though nothing
// confirmed it, so the warning does not say it did not print: one the
// program still owed when it stopped (told after the next login), or one
// the print server took whole and then did not answer for. The cause told
// runs from these words to the next ":" ("... before the program stopped",
// "... by the print server"); a bill's has a prefix before it.
const unconfirmed = "not confirmed printed";

// The warning's text; what to do is its Reprint button.
function lostPrintText(p, printers) {
  const kot = p.kind === "kot";
  let what = kot ? "KOT" : "Bill";
  if (p.number) what += " " + p.number;
  if (p.table) what += " of table " + p.table;
  const at = p.error.indexOf(unconfirmed);
  if (at >= 0) {
    const on = printers.length ? " on " + printers.join(", ") : "";
    const cause = p.error.slice(at).split(":")[0];
    return what + on + " was " + cause + ": reprint it if it did not come out.";
  }
  const where = printers.length ? " on " + printers.join(", ") : p.error ? " (" + p.error + ")" : "";
  return what + " did not print" + where + ".";
}

// What a warning reprints: a KOT on the profiles (by name) that did not
// print it, none when no KOT printer was set up for it; a bill on the
// invoice printer. Undefined for what is not one.
function subjectOf(s) {
  if (!s || typeof s !== "object" || (s.kind !== "kot" && s.kind !== "bill") || !Number.isInteger(s.id)) return undefined;
  const texts = (l) => (Array.isArray(l) ? l.filter((x) => typeof x === "string") : []);
  const text = (x) => (typeof x === "string" ? x : "");
  return { kind: s.kind, id: s.id, number: text(s.number), table: text(s.table), bill: text(s.bill), profiles: texts(s.profiles), printers: texts(s.printers) };
}

function showArrived() {
  arrivingTimer = null;
  const bySubject = new Map();
  for (const p of arriving.splice(0)) {
    const key = p.kind + " " + p.id;
    if (!bySubject.has(key)) bySubject.set(key, { p, printers: [], profiles: [] });
    const s = bySubject.get(key);
    if (p.printer) s.printers.push(p.printer);
    if (p.profile && !s.profiles.includes(p.profile)) s.profiles.push(p.profile);
  }
  dropped += arrivingOver;
  arrivingOver = 0;
  addLostPrints(
    [...bySubject.values()].map(({ p, printers, profiles }) => ({
      text: lostPrintText(p, printers),
      subject: subjectOf({ kind: p.kind, id: p.id, number: p.number, table: p.table, bill: p.bill, profiles, printers }),
    })),
  );
}

// The payload of `printFailed` or `reprintEnded`, its texts as texts.
function printOf(p) {
  const text = (x) => (x == null ? "" : String(x));
  return {
    kind: p.kind === "bill" ? "bill" : "kot",
    id: Number(p.id),
    number: text(p.number),
    table: text(p.table),
    profile: text(p.profile),
    printer: text(p.printer),
    bill: text(p.bill),
    error: text(p.error),
  };
}

export function onPrintFailed(payload) {
  if (!payload || typeof payload !== "object") return;
  const p = printOf(payload);
  if (reprintFailed(p)) return;
  if (!arrivingTimer) arrivingTimer = setTimeout(showArrived, 300);
  if (arriving.length >= arrivingAtMost) {
    arrivingOver++;
    return;
  }
  arriving.push(p);
}

// ---- Reprint ----

// The reprints on their way, by warning: the profiles (by name; "" for a
// bill) whose print has not ended yet, and the failures told meanwhile.
const reprints = new Map();
// A reprint whose end never comes (the page missed the event) frees its
// warning again after this long; the program ends each print well before.
const reprintWaitMs = 60000;

function statusOf(n, text, state) {
  const element = area().children(`.lost-print[data-lost-print='${n}']`);
  element.find(".lost-print-status").text(text);
  element.attr("data-reprint", state);
  // Not disabled: the keyboard stays on the button while it prints.
  element.find(".lost-print-reprint").attr("aria-disabled", state === "printing" ? "true" : null);
}

function endReprint(n) {
  const r = reprints.get(n);
  if (r) clearTimeout(r.timer);
  reprints.delete(n);
}

// Whether a print ended or failed is one of a reprint's: the same KOT or
// bill (by its id here, or by its bill and number once the back office's
// copy printed it), on a profile the reprint waits for.
function reprintOf(p) {
  for (const [n, r] of reprints) {
    const s = r.subject;
    const same = p.kind === s.kind && (p.id === s.id || (s.bill !== "" && p.bill === s.bill && p.number === s.number));
    if (same && r.waiting.has(s.kind === "kot" ? p.profile : "")) return [n, r];
  }
  return [];
}

function reprintFailed(p) {
  const [, r] = reprintOf(p);
  if (!r) return false;
  r.failures.push(p.printer ? `${p.printer}: ${p.error}` : p.error);
  return true;
}

export function onReprintEnded(payload) {
  if (!payload || typeof payload !== "object") return;
  const p = printOf(payload);
  const [n, r] = reprintOf(p);
  if (!r) return;
  r.waiting.delete(r.subject.kind === "kot" ? p.profile : "");
  settleReprint(n, r);
}

// Once every reprint was sent and has ended: the warning goes when all
// printed, else it stays and says which did not.
function settleReprint(n, r) {
  if (r.sending || r.waiting.size > 0 || reprints.get(n) !== r) return;
  endReprint(n);
  if (r.failures.length > 0) {
    statusOf(n, "The reprint did not print either (" + r.failures.join("; ") + ").", "failed");
    return;
  }
  const w = warnings.find((x) => x.n === n);
  if (!w) return;
  toast("success", `${w.subject.kind === "kot" ? "KOT" : "Bill"} ${w.subject.number} of table ${w.subject.table} printed again`);
  dismiss(n);
}

// A call's answer: a failure's text, or "" when the App took the print.
async function taken(method, args) {
  try {
    const r = await method(...args);
    return succeeded(r) ? "" : messageOf(r, "the program refused it");
  } catch (e) {
    return String((e && e.message) || e);
  }
}

// The back office's id of a bill it holds, 0 when it holds none (known).
async function onlineIdOf(bill) {
  if (!bill) return 0;
  try {
    const r = await GetSyncStatusDetail(bill);
    const id = succeeded(r) && r.data && r.data.status ? Number(r.data.status.online_inv_id) : 0;
    return Number.isInteger(id) && id > 0 ? id : 0;
  } catch {
    return 0;
  }
}

// Sends a KOT's reprints, each profile waited for from before its call
// (its print may end before the answer comes); answers how many the App
// took, or throws the reason none was.
async function sendKotReprint(s, r) {
  const read = await GetKotPrinterProfiles().catch((e) => ({ message: e.message }));
  if (!succeeded(read)) throw new Error(messageOf(read, "the printer profiles could not be read"));
  const profiles = Array.isArray(read.data && read.data.profiles) ? read.data.profiles : [];
  const named = s.profiles.map((name) => profiles.find((p) => p.name === name) || name);
  const gone = named.find((p) => typeof p === "string");
  if (gone !== undefined) throw new Error(`printer profile "${gone}" is no longer in Print Management: reprint from there`);
  const targets = named.length ? named : profiles.filter((p) => p.enabled === true);
  if (!targets.length) throw new Error("no KOT printer is set up: set one up in Print Management, then reprint");
  let online = null;
  let sent = 0;
  let reason = "";
  for (const profile of targets) {
    const name = String(profile.name);
    r.waiting.add(name);
    let failure = await taken(PrintKot, [s.id, Number(profile.id)]);
    // Not on this computer any more: its bill went to the back office.
    if (failure && s.bill) {
      if (online === null) online = await onlineIdOf(s.bill);
      if (online) failure = await taken(PrintOnlineKot, [online, Number(s.number) || 0, Number(profile.id)]);
    }
    if (failure) {
      r.waiting.delete(name);
      reason = reason || failure;
    } else sent++;
  }
  if (!sent) throw new Error(reason);
}

async function sendBillReprint(s, r) {
  r.waiting.add("");
  let failure = await taken(PrintInvoice, [s.id, false]);
  if (failure) {
    const online = await onlineIdOf(s.bill || s.number);
    if (online) failure = await taken(PrintInvoice, [online, true]);
  }
  if (failure) throw new Error(failure);
}

async function reprint(n) {
  const w = warnings.find((x) => x.n === n);
  if (!w || !w.subject || reprints.has(n)) return;
  const s = w.subject;
  const r = { subject: s, waiting: new Set(), failures: [], sending: true, timer: null };
  reprints.set(n, r);
  statusOf(n, "Reprinting\u2026", "printing");
  try {
    await (s.kind === "kot" ? sendKotReprint(s, r) : sendBillReprint(s, r));
  } catch (e) {
    endReprint(n);
    statusOf(n, "The reprint did not go out: " + e.message + ".", "failed");
    return;
  }
  r.sending = false;
  r.timer = setTimeout(() => {
    if (reprints.get(n) !== r) return;
    endReprint(n);
    statusOf(n, "No word from the printer yet: reprint again if it did not come out.", "failed");
  }, reprintWaitMs);
  settleReprint(n, r);
}
