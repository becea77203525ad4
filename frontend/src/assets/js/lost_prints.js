// The warnings of the KOTs and bills that did not print (the page event
// `printFailed`). Their order is saved; what is lost is the paper, and a KOT
// the kitchen never gets is a dish never cooked. So a warning is not a
// toast that a later toast replaces or a timer takes away: each stays in
// an area of its own until the cashier dismisses it, also through a reload
// the page makes itself (a data sync of the tables). The newest is on top;
// past `kept` warnings the oldest give way to one line that counts them, so
// that a printer that is off for a whole evening does not fill the screen.
// Texts are set as text: a printer's name comes from the store.
import { storageJson, storageSet } from "./storage.js";

const kept = 5;
const storageKey = "LostPrints";

// The warnings on screen, newest first, each with its number (the key of
// its element); `dropped` counts the oldest that gave way.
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

function warningElement(n, text) {
  const textId = "lost-print-text-" + n;
  const dismissButton = $("<button>")
    .attr({ type: "button", "aria-label": "Dismiss", "aria-describedby": textId, title: "Dismiss" })
    .addClass("lost-print-dismiss")
    .append($("<span>").addClass("material-icons").attr("aria-hidden", "true").text("close"))
    .on("click", () => dismiss(n));
  return $("<div>")
    .addClass("lost-print")
    .attr("data-lost-print", n)
    .append(
      $("<span>").addClass("material-icons lost-print-icon").attr("aria-hidden", "true").text("warning"),
      $("<p>").addClass("lost-print-text").attr("id", textId).text(text),
      dismissButton,
    );
}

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
  save();
  const element = area().children(`.lost-print[data-lost-print='${n}']`);
  const hadFocus = element[0] && element[0].contains(document.activeElement);
  const next = element.next(".lost-print").length ? element.next(".lost-print") : element.prev(".lost-print");
  element.remove();
  if (hadFocus && next.length) next.find(".lost-print-dismiss").trigger("focus");
}

// Adds one warning per text, in the order they came; only the new ones are
// alerts, so that a screen reader tells each once.
function addLostPrints(texts) {
  const fresh = texts.map((text) => ({ n: ++lastNumber, text })).reverse();
  warnings = [...fresh, ...warnings];
  const gone = warnings.splice(kept);
  dropped += gone.length;
  save();
  const box = area();
  box.children(".lost-print[role='alert']").removeAttr("role");
  for (const w of gone) box.children(`.lost-print[data-lost-print='${w.n}']`).remove();
  box.prepend(fresh.filter((w) => !gone.includes(w)).map((w) => warningElement(w.n, w.text).attr("role", "alert")));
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
  warnings = Array.isArray(stored.warnings) ? stored.warnings.filter(valid).slice(0, kept) : [];
  dropped = Number.isInteger(stored.dropped) && stored.dropped > 0 ? stored.dropped : 0;
  lastNumber = warnings.reduce((m, w) => Math.max(m, w.n), 0);
  area().empty().append(warnings.map((w) => warningElement(w.n, w.text)));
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

function lostPrintText(p, printers) {
  const kot = p.kind === "kot";
  let what = kot ? "KOT" : "Bill";
  if (p.number) what += " " + p.number;
  if (p.table) what += " of table " + p.table;
  const from = kot ? "order screen" : "sales list";
  const at = p.error.indexOf(unconfirmed);
  if (at >= 0) {
    const on = printers.length ? " on " + printers.join(", ") : "";
    const cause = p.error.slice(at).split(":")[0];
    return what + on + " was " + cause + ": reprint from the " + from + " if it did not come out.";
  }
  const where = printers.length ? " on " + printers.join(", ") : p.error ? " (" + p.error + ")" : "";
  return what + " did not print" + where + ": reprint from the " + from + ".";
}

function showArrived() {
  arrivingTimer = null;
  const bySubject = new Map();
  for (const p of arriving.splice(0)) {
    const key = p.kind + " " + p.id;
    if (!bySubject.has(key)) bySubject.set(key, { p, printers: [] });
    if (p.printer) bySubject.get(key).printers.push(p.printer);
  }
  dropped += arrivingOver;
  arrivingOver = 0;
  addLostPrints([...bySubject.values()].map((s) => lostPrintText(s.p, s.printers)));
}

export function onPrintFailed(p) {
  if (!p || typeof p !== "object") return;
  if (!arrivingTimer) arrivingTimer = setTimeout(showArrived, 300);
  if (arriving.length >= arrivingAtMost) {
    arrivingOver++;
    return;
  }
  arriving.push({
    kind: p.kind === "bill" ? "bill" : "kot",
    id: Number(p.id),
    number: p.number == null ? "" : String(p.number),
    table: p.table == null ? "" : String(p.table),
    printer: p.printer == null ? "" : String(p.printer),
    error: p.error == null ? "" : String(p.error),
  });
}
